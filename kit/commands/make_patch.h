// Writes the patch that turns one file into another of the same size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/kit_status.h"
#include "kit/progress.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

struct MakeRequest {
  std::string original;
  std::string modified;
  std::optional<std::string> description;  // default: names the target
  std::optional<std::string> target;       // default: ORIGINAL's file name
  bool sums = false;                       // seal it with both files' sums
  std::uint64_t context = 0;               // equal bytes each record carries on each side
};

// Streams both files with constant memory. Done when the patch is written,
// Failed when a file cannot be read or the sizes differ, Usage when the
// description or target name cannot stand as a line.
KitStatus MakePatch(const MakeRequest& request, FileSystem& files, TextOutput& patch,
                    TextOutput& errors, Progress& progress = Progress::None());

}  // namespace hexmend::kit
