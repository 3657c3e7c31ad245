// The system's libcrypto, opened on first use with dlopen, for the hashes
// and signatures that are never written by hand here. Only platform/ uses
// it; a run that needs no sum and no signature never maps the library.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

namespace hexmend {

// The calls taken from the library, each with the type its header declares,
// in two groups: the hashing calls a sum needs, and the signing calls of
// Ed25519, SHA-512, BLAKE2b and random bytes. A group is used only where its
// problem is empty.
struct LibCrypto {
  decltype(&EVP_MD_CTX_new) newContext = nullptr;
  decltype(&EVP_MD_CTX_free) freeContext = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  // Why the hashing calls are missing, "cannot use libcrypto.so.3: ...", or empty.
  std::string hashingProblem;

  decltype(&EVP_sha512) sha512 = nullptr;
  decltype(&EVP_blake2b512) blake2b512 = nullptr;
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_PKEY_new_raw_private_key) newPrivateKey = nullptr;
  decltype(&EVP_PKEY_new_raw_public_key) newPublicKey = nullptr;
  decltype(&EVP_PKEY_get_raw_public_key) rawPublicKey = nullptr;
  decltype(&EVP_PKEY_free) freeKey = nullptr;
  decltype(&EVP_DigestSignInit) signInit = nullptr;
  decltype(&EVP_DigestSign) sign = nullptr;
  decltype(&EVP_DigestVerifyInit) verifyInit = nullptr;
  decltype(&EVP_DigestVerify) verify = nullptr;
  decltype(&RAND_bytes) randomBytes = nullptr;
  std::string signingProblem;
};

// The library's calls, loaded once, without its configuration file: a run
// reads no openssl.cnf and honours no OPENSSL_CONF.
const LibCrypto& LibCryptoCalls();

}  // namespace hexmend
