// Turns an IPS, IPS32, UPS or BPS patch into the hexmend patch of what it
// makes of ORIGINAL, so that hexmend proves the old bytes it changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/kit_status.h"
#include "kit/progress.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

struct ImportRequest {
  std::string foreign;
  std::string original;
  std::optional<std::string> description;  // default: "Imported from FOREIGN"
  std::optional<std::string> target;       // default: ORIGINAL's file name
  bool sums = false;                       // seal it with both files' sums
  std::uint64_t context = 0;               // equal bytes each record carries on each side
};

// Writes what make writes for ORIGINAL and the result, never whole in
// memory: laid over ORIGINAL's blocks as make reads them, or where it must be
// read back as it is made, in a scratch file. BadPatch when FOREIGN is no patch of
// those formats or is damaged; Failed when a file cannot be read, or the
// result is one the patch cannot say: another size, from another file, or
// not the result the patch's CRC32 gives.
KitStatus ImportPatch(const ImportRequest& request, FileSystem& files, TextOutput& patch,
                      TextOutput& errors, Progress& progress = Progress::None());

}  // namespace hexmend::kit
