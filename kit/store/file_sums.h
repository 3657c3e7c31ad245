// The whole file's SHA-256, read once in order, and where a view of it is
// given, the sum of the file as the view shows it (the records applied).
#pragma once

#include <cstdint>

#include "kit/progress.h"
#include "kit/store/target_view.h"
#include "platform/file_system.h"
#include "platform/sha256.h"

namespace hexmend::kit {

struct FileSumsOut {
  Sha256Sum file{};
  Sha256Sum view{};
};

// A failure to read the file or the view, or 0; a view's failure is also
// the view's to tell (TargetFailure, ScratchFailure).
IoStatus SumFile(FileSystem& files, FileId file, std::uint64_t size, TargetView* view,
                 FileSumsOut& sums, Progress& progress = Progress::None());

}  // namespace hexmend::kit
