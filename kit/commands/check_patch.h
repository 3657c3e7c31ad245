// A dry run: reads a patch exactly as hexmend would and reports, for each
// record, whether it applies, is already applied or does not match. Writes
// nothing.
#pragma once

#include <optional>
#include <string>

#include "kit/commands/check_signature.h"
#include "kit/kit_status.h"
#include "kit/progress.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

struct CheckRequest {
  std::string patch;
  std::optional<std::string> target;  // default: the patch's own target name
  bool noSums = false;                // the sum lines are not tested
  SignatureRequest signature = {};    // proved before any record is read
};

// Done when every record applies, AlreadyApplied when the target is what
// they make, WouldRefuse when hexmend would refuse the patch, SumsDiffer when
// the records apply but the target is not the file the sum lines were made
// for (or, applied, not their result), BadPatch when the patch cannot be read,
// is faulty or ends early, or the target cannot be read; NotSigned when a
// key is given and the patch is not signed by it.
KitStatus CheckPatch(const CheckRequest& request, FileSystem& files, TextOutput& report,
                     TextOutput& errors, Progress& progress = Progress::None());

}  // namespace hexmend::kit
