// Shows what a patch does to a file, as rows of hexadecimal and text: each
// row the patch changes before and after, with rows of context around, and
// where the target does not hold what the patch expects, its own bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/kit_status.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

struct ShowRequest {
  std::string patch;
  std::optional<std::string> target;  // without it only the patch is read
  std::uint64_t context = 2;          // rows around each changed row
  bool colour = false;
  bool stat = false;  // a line a hunk in place of its rows
};

// Done when shown; WouldRefuse when shown but hexmend would refuse the
// target (a byte the patch expects is not there, or the size differs);
// BadPatch when the patch or the target cannot be read, or the patch is
// faulty.
KitStatus ShowPatch(const ShowRequest& request, FileSystem& files, TextOutput& out,
                    TextOutput& errors);

}  // namespace hexmend::kit
