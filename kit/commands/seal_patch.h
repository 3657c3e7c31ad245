// Seals a patch with the whole file's sums: proves that it applies to the
// file it was made for, and writes it with the SHA-256 of that file before
// and after and its number of records as lines 5 to 7.
#pragma once

#include <string>

#include "kit/kit_status.h"
#include "kit/progress.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

struct SealRequest {
  std::string patch;
  std::string original;
};

// Done when the sealed patch is written; WrongOriginal when the patch does
// not apply to ORIGINAL; BadPatch when an input cannot be read, the patch is
// faulty, or the scratch copy the records are applied on cannot be made.
KitStatus SealPatch(const SealRequest& request, FileSystem& files, TextOutput& sealed,
                    TextOutput& errors, Progress& progress = Progress::None());

}  // namespace hexmend::kit
