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

// Done when the undo patch is written, BadPatch when the patch cannot be
// read whole or is faulty.
KitStatus ReversePatch(const ReverseRequest& request, FileSystem& files, TextOutput& undo,
                       TextOutput& errors);

}  // namespace hexmend::kit
