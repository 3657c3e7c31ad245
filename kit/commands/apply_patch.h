// Applies a patch as hexmend does, through the same engine, after checking
// everything check would and asking once on the terminal.
#pragma once

#include <optional>
#include <string>

#include "kit/kit_status.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

struct ApplyPatchRequest {
  std::string patch;                  // "-": standard input, with `yes` only
  std::optional<std::string> target;  // default: the patch's own target name
  bool yes = false;                   // apply without asking
};

// Done when the patched target stands at its name; check's status where the
// check finds anything but "applies"; NotApplied when the answer was not
// "y"; WouldRefuse when the target changed after it was checked; BadPatch
// when a call failed; Usage when there is no terminal to ask on.
KitStatus ApplyPatch(const ApplyPatchRequest& request, FileSystem& files, TextOutput& out,
                     TextOutput& errors);

}  // namespace hexmend::kit
