#include "platform/sha256.h"

#include "platform/libcrypto.h"

namespace hexmend {
namespace {

EVP_MD_CTX* ContextOf(void* context) { return static_cast<EVP_MD_CTX*>(context); }

// A context for the digest `of` gives, or null where libcrypto gives none.
void* NewContext(decltype(&EVP_sha256) LibCrypto::*of) {
  const LibCrypto& crypto = LibCryptoCalls();
  if (!crypto.hashingProblem.empty()) return nullptr;
  EVP_MD_CTX* context = crypto.newContext();
  if (context == nullptr) return nullptr;
  if (crypto.init(context, (crypto.*of)(), nullptr) != 1) {
    crypto.freeContext(context);
    return nullptr;
  }
  return context;
}

void FreeContext(void* context) {
  if (context != nullptr) LibCryptoCalls().freeContext(ContextOf(context));
}

void UpdateContext(void* context, std::span<const std::uint8_t> bytes) {
  if (context != nullptr && !bytes.empty())
    LibCryptoCalls().update(ContextOf(context), bytes.data(), bytes.size());
}

template <typename Sum>
Sum FinalOf(void* context) {
  Sum sum{};
  unsigned length = 0;
  if (context != nullptr) LibCryptoCalls().final(ContextOf(context), sum.data(), &length);
  return sum;
}

}  // namespace

Sha256::Sha256() : context_(NewContext(&LibCrypto::sha256)) {}
Sha256::~Sha256() { FreeContext(context_); }
void Sha256::Update(std::span<const std::uint8_t> bytes) { UpdateContext(context_, bytes); }
Sha256Sum Sha256::Final() { return FinalOf<Sha256Sum>(context_); }

Sha1::Sha1() : context_(NewContext(&LibCrypto::sha1)) {}
Sha1::~Sha1() { FreeContext(context_); }
void Sha1::Update(std::span<const std::uint8_t> bytes) { UpdateContext(context_, bytes); }
Sha1Sum Sha1::Final() { return FinalOf<Sha1Sum>(context_); }

std::string Sha256::Problem() { return LibCryptoCalls().hashingProblem; }

}  // namespace hexmend
