// Signs a patch: writes it with one last line, a comment holding signify's
// signature of every byte before it, made with a signify secret key or
// taken from signify's detached signature of the patch.
#pragma once

#include <optional>
#include <string>

#include "kit/kit_status.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

struct SignRequest {
  std::string patch;
  std::optional<std::string> secretKey;  // signify's, without a passphrase
  // Or signify's detached signature of the patch, proved with the public key.
  std::optional<std::string> signature;
  std::optional<std::string> publicKey;
};

// Done when the signed patch is written; a signature line already there is
// replaced. BadPatch when an input cannot be read or is not what it should
// be, Failed when the secret key has a passphrase, NotSigned when the
// detached signature is not the key's over the patch.
KitStatus SignPatch(const SignRequest& request, FileSystem& files, TextOutput& signedPatch,
                    TextOutput& errors);

}  // namespace hexmend::kit
