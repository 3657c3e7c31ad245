#include "platform/ed25519.h"

#include <limits>
#include <memory>

#include "platform/libcrypto.h"

namespace hexmend {
namespace {

// The library's calls where the signing group is complete, else null.
const LibCrypto* Signing() {
  const LibCrypto& crypto = LibCryptoCalls();
  return crypto.signingProblem.empty() ? &crypto : nullptr;
}

struct KeyFree {
  void operator()(EVP_PKEY* key) const { LibCryptoCalls().freeKey(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { LibCryptoCalls().freeContext(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Key PrivateKey(const LibCrypto& crypto, const Ed25519Seed& seed) {
  return Key(crypto.newPrivateKey(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

std::optional<Digest512> DigestOf(const EVP_MD* (*kind)(), std::span<const std::uint8_t> bytes) {
  const LibCrypto* crypto = Signing();
  if (crypto == nullptr) return std::nullopt;
  Digest512 digest{};
  unsigned length = 0;
  if (crypto->digest(bytes.data(), bytes.size(), digest.data(), &length, kind(), nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace

std::string SigningProblem() { return LibCryptoCalls().signingProblem; }

std::optional<Ed25519PublicKey> Ed25519PublicKeyOf(const Ed25519Seed& seed) {
  const LibCrypto* crypto = Signing();
  if (crypto == nullptr) return std::nullopt;
  const Key key = PrivateKey(*crypto, seed);
  Ed25519PublicKey publicKey{};
  std::size_t length = publicKey.size();
  if (key == nullptr || crypto->rawPublicKey(key.get(), publicKey.data(), &length) != 1 ||
      length != publicKey.size()) {
    return std::nullopt;
  }
  return publicKey;
}

std::optional<Ed25519Signature> Ed25519Sign(const Ed25519Seed& seed,
                                            std::span<const std::uint8_t> message) {
  const LibCrypto* crypto = Signing();
  if (crypto == nullptr) return std::nullopt;
  const Key key = PrivateKey(*crypto, seed);
  const Context context(crypto->newContext());
  Ed25519Signature signature{};
  std::size_t length = signature.size();
  if (key == nullptr || context == nullptr ||
      crypto->signInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      crypto->sign(context.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size()) {
    return std::nullopt;
  }
  return signature;
}

bool Ed25519Verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                   const Ed25519Signature& signature) {
  const LibCrypto* crypto = Signing();
  if (crypto == nullptr) return false;
  const Key publicKey(crypto->newPublicKey(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  const Context context(crypto->newContext());
  return publicKey != nullptr && context != nullptr &&
         crypto->verifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) == 1 &&
         crypto->verify(context.get(), signature.data(), signature.size(), message.data(),
                        message.size()) == 1;
}

std::optional<Digest512> Sha512Of(std::span<const std::uint8_t> bytes) {
  const LibCrypto* crypto = Signing();
  return crypto == nullptr ? std::nullopt : DigestOf(crypto->sha512, bytes);
}

std::optional<Digest512> Blake2b512Of(std::span<const std::uint8_t> bytes) {
  const LibCrypto* crypto = Signing();
  return crypto == nullptr ? std::nullopt : DigestOf(crypto->blake2b512, bytes);
}

bool FillRandom(std::span<std::uint8_t> bytes) {
  const LibCrypto* crypto = Signing();
  if (crypto == nullptr || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return false;
  return crypto->randomBytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
}

}  // namespace hexmend
