// A dry run: reads a patch exactly as hexmend would and reports, for each
// record, whether it applies, is already applied or does not match. Writes
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/kit_status.h"
#include "kit/progress.h"
#include "kit/sign/check_signature.h"
#include "patchfile/line_reader.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

// What apply asks its question with, as the check before it found it.
struct ApplyForecast {
  static constexpr std::size_t kShownComments = 100;

  std::string description;            // line 2, as it stands
  std::vector<std::string> comments;  // the first kShownComments, after their "#"
  std::uint64_t moreComments = 0;
  std::uint64_t lineThree = 0;  // where line 3 starts in the patch
  std::string name;             // the target's, as line 3 or TARGET gave it
  FileInfo target;              // as it was opened
  std::uint64_t records = 0;
  std::uint64_t bytesChanged = 0;  // the bytes whose new value differs from the old

  // What the records gave, for a check that reads them again.
  void ForgetRecords() {
    comments.clear();
    moreComments = 0;
    records = 0;
    bytesChanged = 0;
  }
};

struct CheckRequest {
  std::string patch;
  std::optional<std::string> target;  // default: the patch's own target name
  bool noSums = false;                // the sum lines are not tested
  SignatureRequest signature = {};    // proved before any record is read
  // apply's check: only the lines of what fails and a verdict other than
  // "applies" are written, and what the question needs is kept here.
  ApplyForecast* forecast = nullptr;
};

// Done when every record applies, AlreadyApplied when the target is what
// they make, WouldRefuse when hexmend would refuse the patch, SumsDiffer when
// the records apply but the target is not the file the sum lines were made
// for (or, applied, not their result), BadPatch when the patch cannot be read,
// is faulty or ends early, or the target cannot be read; NotSigned when a
// key is given and the patch is not signed by it.
KitStatus CheckPatch(const CheckRequest& request, FileSystem& files, TextOutput& report,
                     TextOutput& errors, Progress& progress = Progress::None());
// The same, on a patch `reader` has open at its start.
KitStatus CheckOpenPatch(const CheckRequest& request, LineReader& reader, FileSystem& files,
                         TextOutput& report, TextOutput& errors, Progress& progress);

}  // namespace hexmend::kit
