/*
 * Hashes a stream through libcrypto, with one context made in the constructor, fed by Update and
 * freed in the destructor. Without a context, Update does nothing and Final gives 32 zero bytes,
 * so callers need Ready to tell that from a sum.
 */
#include "platform/sha256.h"

#include "platform/libcrypto.h"

namespace hexmend {
namespace {

EVP_MD_CTX* ContextOf(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

Sha256::Sha256() {
  const LibCrypto& crypto = LibCryptoCalls();
  if (!crypto.hashingProblem.empty()) return;
  EVP_MD_CTX* context = crypto.newContext();
  if (context == nullptr) return;
  // On failure the context is freed here, because context_ stays null and the destructor then
  // frees nothing.
  if (crypto.init(context, crypto.sha256(), nullptr) != 1) {
    crypto.freeContext(context);
    return;
  }
  context_ = context;
}

Sha256::~Sha256() {
  if (context_ != nullptr) LibCryptoCalls().freeContext(ContextOf(context_));
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  if (context_ != nullptr && !bytes.empty())
    LibCryptoCalls().update(ContextOf(context_), bytes.data(), bytes.size());
}

Sha256Sum Sha256::Final() {
  Sha256Sum sum{};
  unsigned length = 0;
  if (context_ != nullptr) LibCryptoCalls().final(ContextOf(context_), sum.data(), &length);
  return sum;
}

std::string Sha256::Problem() { return LibCryptoCalls().hashingProblem; }

}  // namespace hexmend
