/*
 * Hashes through libcrypto functions looked up once per process and kept in one shared table. The
 * constructor stores a context only when every step has worked; the other methods test that
 * pointer, so a hash that never started does nothing. Updates must come before Final, which
 * finishes the context.
 */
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
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
};

template <typename Function>
bool Take(void* library, const char* name, Function& function) {
  // The cast takes its type from the field passed in, so nothing checks that `name` belongs to
  // that field.
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

Crypto Load() {
  Crypto crypto;
  void* library = ::dlopen(HEXMEND_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return crypto;
  if (Take(library, "EVP_MD_CTX_new", crypto.newContext) &&
      Take(library, "EVP_MD_CTX_free", crypto.freeContext) &&
      Take(library, "EVP_sha256", crypto.sha256) &&
      Take(library, "EVP_DigestInit_ex", crypto.init) &&
      Take(library, "EVP_DigestUpdate", crypto.update) &&
      Take(library, "EVP_DigestFinal_ex", crypto.final)) {
    return crypto;
  }
  // One missing function drops the whole table, so testing `newContext` alone is enough to know
  // that all are there.
  return {};
}

const Crypto& Library() {
  // Initialized once, even with concurrent first callers; a failed load is kept too and not tried
  // again.
  static const Crypto crypto = Load();
  return crypto;
}

EVP_MD_CTX* ContextOf(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

Sha256::Sha256() {
  const Crypto& crypto = Library();
  if (crypto.newContext == nullptr) return;
  EVP_MD_CTX* context = crypto.newContext();
  if (context == nullptr) return;
  if (crypto.init(context, crypto.sha256(), nullptr) != 1) {
    // `context_` is still null here, so the destructor would not free this context.
    crypto.freeContext(context);
    return;
  }
  context_ = context;
}

Sha256::~Sha256() {
  if (context_ != nullptr) Library().freeContext(ContextOf(context_));
}

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  if (context_ != nullptr && !bytes.empty())
    Library().update(ContextOf(context_), bytes.data(), bytes.size());
}

Sha256Sum Sha256::Final() {
  // Stays all zeros when there is no context.
  Sha256Sum sum{};
  unsigned length = 0;
  if (context_ != nullptr) Library().final(ContextOf(context_), sum.data(), &length);
  return sum;
}

}  // namespace hexmend
