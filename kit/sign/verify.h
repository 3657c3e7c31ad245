// A patch's signature proved with a public key: its signature line, or a
// detached signature of the whole file by signify or minisign, and what
// check says of it.
#pragma once

#include <string>
#include <string_view>

#include "kit/sign/key_files.h"

namespace hexmend::kit {

struct SignatureVerdict {
  bool good = false;
  std::string line;     // "signature: ...", without its line end
  std::string verdict;  // "not signed", ...; empty where good
};

// `keyName` is the public key's file name as shown. libcrypto must be usable
// (SigningProblem empty).
SignatureVerdict VerifySignatureLine(std::string_view patch, const PublicKey& key,
                                     const std::string& keyName);
SignatureVerdict VerifyDetached(std::string_view patch, const Signature& signature,
                                const PublicKey& key, const std::string& keyName);

}  // namespace hexmend::kit
