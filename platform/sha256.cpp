#include "platform/sha256.h"

#include <dlfcn.h>
#include <openssl/evp.h>

namespace hexmend {
namespace {

// The few calls of libcrypto a hash needs, taken from the library at run
// time; each has the type its header declares.
struct Crypto {
  decltype(&EVP_MD_CTX_new) newContext = nullptr;
  decltype(&EVP_MD_CTX_free) freeContext = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_sha1) sha1 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
};

template <typename Function>
bool Take(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

Crypto Load() {
  Crypto crypto;
  void* library = ::dlopen(HEXMEND_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return crypto;
  if (Take(library, "EVP_MD_CTX_new", crypto.newContext) &&
      Take(library, "EVP_MD_CTX_free", crypto.freeContext) &&
      Take(library, "EVP_sha256", crypto.sha256) && Take(library, "EVP_sha1", crypto.sha1) &&
      Take(library, "EVP_DigestInit_ex", crypto.init) &&
      Take(library, "EVP_DigestUpdate", crypto.update) &&
      Take(library, "EVP_DigestFinal_ex", crypto.final)) {
    return crypto;
  }
  return {};
}

const Crypto& Library() {
  static const Crypto crypto = Load();
  return crypto;
}

EVP_MD_CTX* ContextOf(void* context) { return static_cast<EVP_MD_CTX*>(context); }

// A context for the digest `of` picks, or null where libcrypto gives none.
void* NewContext(const EVP_MD* (*Crypto::*of)()) {
  const Crypto& crypto = Library();
  if (crypto.newContext == nullptr) return nullptr;
  EVP_MD_CTX* context = crypto.newContext();
  if (context == nullptr) return nullptr;
  if (crypto.init(context, (crypto.*of)(), nullptr) != 1) {
    crypto.freeContext(context);
    return nullptr;
  }
  return context;
}

void FreeContext(void* context) {
  if (context != nullptr) Library().freeContext(ContextOf(context));
}

void UpdateContext(void* context, std::span<const std::uint8_t> bytes) {
  if (context != nullptr && !bytes.empty())
    Library().update(ContextOf(context), bytes.data(), bytes.size());
}

template <typename Sum>
Sum FinalOf(void* context) {
  Sum sum{};
  unsigned length = 0;
  if (context != nullptr) Library().final(ContextOf(context), sum.data(), &length);
  return sum;
}

}  // namespace

Sha256::Sha256() : context_(NewContext(&Crypto::sha256)) {}
Sha256::~Sha256() { FreeContext(context_); }
void Sha256::Update(std::span<const std::uint8_t> bytes) { UpdateContext(context_, bytes); }
Sha256Sum Sha256::Final() { return FinalOf<Sha256Sum>(context_); }

Sha1::Sha1() : context_(NewContext(&Crypto::sha1)) {}
Sha1::~Sha1() { FreeContext(context_); }
void Sha1::Update(std::span<const std::uint8_t> bytes) { UpdateContext(context_, bytes); }
Sha1Sum Sha1::Final() { return FinalOf<Sha1Sum>(context_); }

}  // namespace hexmend
