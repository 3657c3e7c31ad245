// Ed25519 signatures and the hashes signify and minisign sign with (SHA-512,
// BLAKE2b-512), and random bytes for new keys, from the system's libcrypto,
// loaded on first use. Messages are whole in memory, as Ed25519 signs them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace hexmend {

using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;
using Digest512 = std::array<std::uint8_t, 64>;

// Why libcrypto cannot give these calls ("cannot use libcrypto.so.3: it has
// no EVP_DigestSign"), or empty; the calls below fail where it is not.
std::string SigningProblem();

// The public key of the secret key that `seed` makes.
std::optional<Ed25519PublicKey> Ed25519PublicKeyOf(const Ed25519Seed& seed);
std::optional<Ed25519Signature> Ed25519Sign(const Ed25519Seed& seed,
                                            std::span<const std::uint8_t> message);
// False where the signature is not the key's over the message.
bool Ed25519Verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                   const Ed25519Signature& signature);

std::optional<Digest512> Sha512Of(std::span<const std::uint8_t> bytes);
std::optional<Digest512> Blake2b512Of(std::span<const std::uint8_t> bytes);

// Bytes from the system's random generator; false where it gives none.
bool FillRandom(std::span<std::uint8_t> bytes);

}  // namespace hexmend
