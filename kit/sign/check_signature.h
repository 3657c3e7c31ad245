// check's look at a patch's signature, before any record is read.
#pragma once

#include <optional>
#include <string>

#include "kit/kit_status.h"
#include "patchfile/line_reader.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

struct SignatureRequest {
  std::optional<std::string> key;        // signify's or minisign's public key
  std::optional<std::string> signature;  // a detached signature of the whole patch
};

// Reports the signature of the patch the reader has open. Without a key, a
// signed patch is said to be unchecked. A status where check stops there:
// BadPatch when the key, the signature file or the patch cannot be read,
// NotSigned when the patch is not signed by the key or was changed since.
std::optional<KitStatus> ReportSignature(const std::string& patch, const SignatureRequest& request,
                                         FileSystem& files, LineReader& reader, TextOutput& report,
                                         TextOutput& errors);

}  // namespace hexmend::kit
