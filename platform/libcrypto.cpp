#include "platform/libcrypto.h"

#include <dlfcn.h>

namespace hexmend {
namespace {

std::string Unusable(const std::string& why) {
  return std::string("cannot use ") + HEXMEND_LIBCRYPTO + ": " + why;
}

// Takes the calls named, in order, into `functions`; the first one missing
// is named in `problem`, and then none is kept.
class Taker {
 public:
  explicit Taker(void* library) : library_(library) {}

  template <typename Function>
  Taker& Take(const char* name, Function& function) {
    if (!missing_.empty()) return *this;
    function = reinterpret_cast<Function>(::dlsym(library_, name));
    if (function == nullptr) missing_ = name;
    return *this;
  }
  // Empty when every call was there.
  std::string Problem() const {
    return missing_.empty() ? std::string() : Unusable("it has no " + missing_);
  }

 private:
  void* library_;
  std::string missing_;
};

bool TakeHashing(void* library, LibCrypto& crypto) {
  Taker taker(library);
  taker.Take("EVP_MD_CTX_new", crypto.newContext)
      .Take("EVP_MD_CTX_free", crypto.freeContext)
      .Take("EVP_sha256", crypto.sha256)
      .Take("EVP_DigestInit_ex", crypto.init)
      .Take("EVP_DigestUpdate", crypto.update)
      .Take("EVP_DigestFinal_ex", crypto.final);
  crypto.hashingProblem = taker.Problem();
  return crypto.hashingProblem.empty();
}

void TakeSigning(void* library, LibCrypto& crypto) {
  Taker taker(library);
  taker.Take("EVP_sha512", crypto.sha512)
      .Take("EVP_blake2b512", crypto.blake2b512)
      .Take("EVP_Digest", crypto.digest)
      .Take("EVP_PKEY_new_raw_private_key", crypto.newPrivateKey)
      .Take("EVP_PKEY_new_raw_public_key", crypto.newPublicKey)
      .Take("EVP_PKEY_get_raw_public_key", crypto.rawPublicKey)
      .Take("EVP_PKEY_free", crypto.freeKey)
      .Take("EVP_DigestSignInit", crypto.signInit)
      .Take("EVP_DigestSign", crypto.sign)
      .Take("EVP_DigestVerifyInit", crypto.verifyInit)
      .Take("EVP_DigestVerify", crypto.verify)
      .Take("RAND_bytes", crypto.randomBytes);
  crypto.signingProblem = taker.Problem();
}

LibCrypto Load() {
  LibCrypto crypto;
  void* library = ::dlopen(HEXMEND_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // The loader's words start with the library's name, said once here.
    const char* error = ::dlerror();
    std::string why = error != nullptr ? error : "it cannot be loaded";
    if (const std::string name = std::string(HEXMEND_LIBCRYPTO) + ": "; why.starts_with(name))
      why.erase(0, name.size());
    crypto.hashingProblem = Unusable(why);
    crypto.signingProblem = crypto.hashingProblem;
    return crypto;
  }
  // Before any other call, so that no call loads the configuration: the
  // once-only set-up is taken with no configuration, for good.
  decltype(&OPENSSL_init_crypto) initialise = nullptr;
  Taker taker(library);
  taker.Take("OPENSSL_init_crypto", initialise);
  std::string problem = taker.Problem();
  if (problem.empty() && initialise(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1)
    problem = Unusable("it cannot be set up");
  if (!problem.empty()) {
    LibCrypto none;
    none.hashingProblem = none.signingProblem = problem;
    return none;
  }
  if (!TakeHashing(library, crypto)) {
    crypto.signingProblem = crypto.hashingProblem;
    return crypto;
  }
  TakeSigning(library, crypto);
  return crypto;
}

}  // namespace

const LibCrypto& LibCryptoCalls() {
  static const LibCrypto crypto = Load();
  return crypto;
}

}  // namespace hexmend
