// The engine that applies a patch to its target: it checks the target,
// copies it into a working copy beside it, proves and applies every record
// there, and lets the copy replace the target only when every record
// applied. It writes nothing on any screen: its outcome is a value, which the
// front words.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/apply_front.h"
#include "engine/apply_outcome.h"
#include "patchfile/line_reader.h"
#include "patchfile/target_rule.h"
#include "platform/binary_file.h"
#include "platform/file_system.h"

namespace hexmend {

inline constexpr std::size_t kCopyBlockSize = 30000;

struct ApplyRequest {
  // The target, in place of line 3's name.
  const std::string* target = nullptr;
  // The target as the front saw it when it checked the patch: where the file
  // opened is not this one, unchanged, the run ends ChangedAfterCheck before
  // anything is written.
  const FileInfo* checked = nullptr;
};

class PatchEngine {
 public:
  PatchEngine(FileSystem& files, ApplyFront& front);
  PatchEngine(const PatchEngine&) = delete;
  PatchEngine& operator=(const PatchEngine&) = delete;

  // Reads the patch from its third line on and applies it. A refusal leaves
  // the target as it was and no working copy behind. A failed call leaves
  // everything where it stands, the copy still armed for deletion at an
  // abnormal end: the front ends the process, or discards the copy itself
  // (DiscardWorkingCopy), while the engine lives. The target stays open, and
  // so locked, until CloseTarget.
  ApplyOutcome Apply(LineReader& reader, const ApplyRequest& request = {});

  // As line 3 or the request gave it.
  const std::string& TargetName() const { return target_.Name(); }
  // The target as it was opened.
  const FileInfo& TargetInfo() const { return target_.Info(); }
  // Closes the target, and so its lock: its status.
  IoStatus CloseTarget() { return target_.Close(); }
  // After a failed call, for a front that goes on: deletes what an abnormal
  // end would, the working copy (or the old target under its name).
  void DiscardWorkingCopy();

 private:
  FileSystem& files_;
  ApplyFront& front_;
  // The target stays open, and so locked, until the copy has replaced it: a
  // second run on the same target could otherwise copy it before the
  // replacement and put its own result over this one.
  TargetFile target_;
  BinaryFile work_;
  std::array<std::uint8_t, kCopyBlockSize> buffer_;
};

}  // namespace hexmend
