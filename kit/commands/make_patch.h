// Writes the patch that turns one file into another of the same size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kit/kit_status.h"
#include "kit/progress.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

// MODIFIED as ORIGINAL with changes laid over it, block by block in order:
// no file of its own.
class ModifiedOverlay {
 public:
  virtual ~ModifiedOverlay() = default;
  // Turns `block`, ORIGINAL's bytes at `position`, into MODIFIED's. False
  // stops make, the overlay having said why.
  virtual bool Lay(std::uint64_t position, std::span<std::uint8_t> block) = 0;
};

// Sees each block of both files as make reads them, so that a caller's sums
// of them cost no other pass.
class BlockWatcher {
 public:
  virtual ~BlockWatcher() = default;
  virtual void Blocks(std::span<const std::uint8_t> original,
                      std::span<const std::uint8_t> modified) = 0;
  // Both files read to the end, before anything but records is written; a
  // status other than Done stops make, the watcher having said why.
  virtual KitStatus Finished() = 0;
};

struct MakeRequest {
  std::string original;
  std::string modified;
  std::optional<std::string> description;  // default: names the target
  std::optional<std::string> target;       // default: ORIGINAL's file name
  bool sums = false;                       // seal it with both files' sums
  std::uint64_t context = 0;               // equal bytes each record carries on each side
  // Where given, MODIFIED is this open file, which `modified` only names,
  // and which MakePatch closes: a result made in a scratch file.
  FileId modifiedFile = kNoFile;
  // Where given, MODIFIED is ORIGINAL under it, of ORIGINAL's size.
  ModifiedOverlay* overlay = nullptr;
  BlockWatcher* watcher = nullptr;
  // The records wait in a spool until the watcher has seen both files, so
  // that its refusal leaves nothing written.
  bool held = false;
};

// Streams both files with constant memory. Done when the patch is written,
// Failed when a file cannot be read or the sizes differ, Usage when the
// description or target name cannot stand as a line.
KitStatus MakePatch(const MakeRequest& request, FileSystem& files, TextOutput& patch,
                    TextOutput& errors, Progress& progress = Progress::None());

}  // namespace hexmend::kit
