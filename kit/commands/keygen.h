// Makes a signify key pair without a passphrase: the secret key file, for
// this user alone, and the public key file to hand out.
#pragma once

#include <optional>
#include <string>

#include "kit/kit_status.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

struct KeygenRequest {
  std::string publicKey;
  std::string secretKey;
  std::optional<std::string> comment;  // default: "hexmend-kit"
};

// Done when both files are written, the secret one with mode 0600; Failed,
// with nothing written, when either name is taken or a file cannot be
// written; Usage when the comment cannot stand as a line or both names are
// one.
KitStatus MakeKeys(const KeygenRequest& request, FileSystem& files, TextOutput& errors);

}  // namespace hexmend::kit
