// The key and signature files of signify and minisign: a line
// "untrusted comment: TEXT" and a line of base64, and for minisign's
// signatures a "trusted comment: TEXT" line and the base64 of its signature.
// Ed25519 keys; the bytes behind the base64:
//   public key (both tools):  "Ed", key number (8), key (32)
//   signify's secret key:     "Ed", "BK", KDF rounds (4, big-endian), salt (16),
//                             checksum (8: SHA-512 of the secret key), key
//                             number (8), secret key (64: seed, public key)
//   signify's signature:      "Ed", key number (8), signature (64)
//   minisign's signature:     "ED" (of BLAKE2b-512 of the file) or "Ed" (of
//                             the file), key number (8), signature (64)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ed25519.h"

namespace hexmend::kit {

using KeyNumber = std::array<std::uint8_t, 8>;

// The key number as minisign shows it: the 8 bytes as a little-endian
// number, in 16 upper-case hexadecimal digits.
std::string KeyNumberText(const KeyNumber& number);

struct PublicKey {
  KeyNumber number{};
  Ed25519PublicKey key{};
};

struct SecretKey {
  std::uint32_t rounds = 0;  // of bcrypt_pbkdf; 0: no passphrase
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 8> checksum{};
  KeyNumber number{};
  std::array<std::uint8_t, 64> secret{};  // seed and public key; encrypted with rounds > 0

  Ed25519Seed Seed() const;
  Ed25519PublicKey Public() const;
};

// What signed the message, and how: signify's and minisign's legacy form
// sign the message itself, minisign's usual form its BLAKE2b-512.
struct Signature {
  bool prehashed = false;
  KeyNumber number{};
  Ed25519Signature bytes{};
  // minisign's: the trusted comment's text and its signature, of `bytes`
  // followed by the text.
  std::optional<std::string> trustedComment;
  Ed25519Signature commentSignature{};
};

// Each reads a whole file's text; nothing where it is not one of these.
std::optional<PublicKey> ReadPublicKey(std::string_view file);
std::optional<SecretKey> ReadSecretKey(std::string_view file);
// signify's detached signature (two lines) or minisign's (four).
std::optional<Signature> ReadSignatureFile(std::string_view file);

// The 74 bytes of a signature as signify writes them, and back.
std::array<std::uint8_t, 74> SignatureBytes(const KeyNumber& number,
                                            const Ed25519Signature& signature);
std::optional<Signature> SignatureFromBytes(std::span<const std::uint8_t> bytes);

// A new key pair without a passphrase, from a seed, key number and salt.
SecretKey NewSecretKey(const Ed25519Seed& seed, const Ed25519PublicKey& publicKey,
                       const KeyNumber& number, const std::array<std::uint8_t, 16>& salt,
                       const Digest512& secretSum);
// The files as signify writes them, each line ending in LF.
std::string PublicKeyFile(const std::string& comment, const PublicKey& key);
std::string SecretKeyFile(const std::string& comment, const SecretKey& key);
std::string SignatureFile(const std::string& comment, const KeyNumber& number,
                          const Ed25519Signature& signature);

}  // namespace hexmend::kit
