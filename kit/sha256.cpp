#include "kit/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace hexmend::kit {

struct Sha256::Context {
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(digest); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  // Without memory for the context or a SHA-256 in the library nothing can
  // be sealed or checked: there is no sensible way on.
  if (context_->digest == nullptr ||
      EVP_DigestInit_ex(context_->digest, EVP_sha256(), nullptr) != 1) {
    std::abort();
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size());
}

Sha256Sum Sha256::Final() {
  Sha256Sum sum{};
  unsigned length = 0;
  EVP_DigestFinal_ex(context_->digest, sum.data(), &length);
  return sum;
}

}  // namespace hexmend::kit
