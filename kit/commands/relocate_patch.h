// Follows a patch into another version of the file it was made for: finds
// each record again in TARGET by its old bytes, with its neighbouring records
// (or, given, the original file) as evidence, and writes the patch with the
// moved records' offsets, or refuses with the reason and the candidates.
// All or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/kit_status.h"
#include "kit/progress.h"
#include "kit/relocate/limits.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

// The counts as given (`withOriginal` is set from `original` once they are
// bounded by the files), and the files.
struct RelocateRequest : Limits {
  std::string patch;
  std::string target;
  std::optional<std::string> original;  // the file PATCH was made for
  std::optional<std::string> name;      // line 3 of the relocated patch
  bool partial = false;                 // write the placed records, whatever was refused
};

// What relocate ended with, and whether it wrote the patch: with
// `partial`, a patch may be written whatever the status.
struct RelocateOutcome {
  KitStatus status = KitStatus::Done;
  bool wrote = false;
};

// Writes the report to `report` (the kit's standard error) and, when every
// record is placed, the relocated patch to `patch`; with `partial`, the
// patch of the records placed, whatever was refused.
// Done: relocated; RecordRefused: a record could not be placed (or all are
// applied already) and, but for `partial`, nothing is written;
// WrongOriginal: ORIGINAL is not the file the patch was made for; BadPatch:
// an input cannot be read, the patch is faulty or contradicts itself, or
// TARGET is larger than a patch can describe.
RelocateOutcome RelocatePatch(const RelocateRequest& request, FileSystem& files, TextOutput& patch,
                              TextOutput& report, Progress& progress = Progress::None());

}  // namespace hexmend::kit
