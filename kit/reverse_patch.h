// Writes the patch that undoes a patch: its records in reverse order, old and
// new bytes swapped.
#pragma once

#include <string>

#include "kit/kit_status.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

struct ReverseRequest {
  std::string patch;
};

// Returns 0 when the undo patch is written, 3 when the patch cannot be read
// or is faulty.
KitStatus ReversePatch(const ReverseRequest& request, FileSystem& files, TextOutput& undo,
                       TextOutput& errors);

}  // namespace hexmend::kit
