#include "app/patch_target.h"

#include <array>
#include <cstdint>
#include <string>

#include "app/apply_records.h"
#include "app/checked.h"
#include "patchfile/fields.h"
#include "platform/binary_file.h"

namespace hexmend {
namespace {

constexpr std::string_view kPatchFileFault = "Error in patch file!!!";

TargetOutcome Refuse(Console& console, std::string_view message) {
  Check(console, console.WriteLine(message));
  return TargetOutcome::Refused;
}

TargetOutcome RefuseNamed(Console& console, std::string_view before, std::string_view name,
                          std::string_view after) {
  Check(console, console.WriteText(before));
  Check(console, console.WriteShown(name));
  return Refuse(console, after);
}

// The working copy's name must not lead back to the target, or emptying the
// copy would empty the target.
bool IsTheWorkingCopy(Console& console, FileSystem& files, const FileInfo& target) {
  FileInfo copy;
  bool exists = false;
  Check(console, files.DescribeName(std::string(kWorkingCopyName), copy, exists));
  return exists && copy.SameFileAs(target);
}

// Copies the whole target; false, with the message written, when the disk
// took fewer bytes than were read. The kernel copies what it can, and the
// block loop goes on from the block where it stopped, so a full disk is
// reported with the counts of the block that came short.
bool CopyIntoWorkingCopy(Console& console, BinaryFile& target, BinaryFile& work, std::uint64_t size,
                         std::span<std::uint8_t> buffer) {
  const std::uint64_t copied = work.CopyInKernelFrom(target, size);
  const std::uint64_t resume = copied == size ? copied : copied - copied % kCopyBlockSize;
  Check(console, target.Seek(static_cast<std::int32_t>(resume)));
  Check(console, work.Seek(static_cast<std::int32_t>(resume)));
  for (;;) {
    std::uint16_t got = 0;
    Check(console, target.ReadBlock(buffer, got));
    if (got == 0) return true;
    std::uint16_t put = 0;
    Check(console, work.WriteBlock(buffer.first(got), put));
    if (put < got) {
      Check(console, console.WriteDecimal(got));
      Check(console, console.WriteText(" "));
      Check(console, console.WriteDecimal(put));
      Check(console, console.WriteLine());
      Check(console, console.WriteLine("Write error - not enough space?"));
      return false;
    }
  }
}

// The copy is deleted while still open and locked, so no other run can take
// it over in between.
void DiscardWorkingCopy(Console& console, BinaryFile& work) {
  Check(console, work.Erase());
  Check(console, work.Close());
}

// Puts the patched copy in the target's place in one atomic rename, after
// its data is on the disk and it carries the target's permissions; the
// target is never deleted first.
void ReplaceTarget(Console& console, FileSystem& files, BinaryFile& work,
                   const std::string& targetName, const FileInfo& target) {
  Check(console, work.Flush());
  Check(console, work.TakeAttributes(target));
  Check(console, work.Rename(targetName));
  Check(console, work.Close());
  Check(console, files.FlushDirectoryOf(targetName));
}

}  // namespace

TargetOutcome PatchTarget(Console& console, FileSystem& files, LineReader& reader) {
  ShortText line;
  if (reader.ReadLine(line).Failed()) return Refuse(console, kPatchFileFault);
  const std::string targetName(line.View());

  BinaryFile target(files);
  target.Bind(targetName);
  if (target.OpenExisting().Failed()) {
    return RefuseNamed(console, "File ", targetName, " not found!!!");
  }
  FileInfo targetInfo;
  Check(console, target.Describe(targetInfo));
  if (IsTheWorkingCopy(console, files, targetInfo)) {
    Check(console, target.Close());
    return RefuseNamed(console, "File ", targetName, " not found!!!");
  }

  if (reader.ReadLine(line).Failed()) {
    Check(console, target.Close());
    return Refuse(console, kPatchFileFault);
  }
  // A bad size text counts as 0, as it always has.
  const std::int32_t expectedSize = ParseLongDecimal(line).value;
  std::uint64_t size = 0;
  Check(console, target.Size(size));
  if (!SizeMatches(size, expectedSize)) {
    Check(console, target.Close());
    return RefuseNamed(console, "Wrong size of ", targetName, "!!!");
  }

  BinaryFile work(files);
  work.Bind(std::string(kWorkingCopyName));
  Check(console, work.CreateEmpty());
  std::array<std::uint8_t, kCopyBlockSize> buffer;
  if (!CopyIntoWorkingCopy(console, target, work, size, buffer)) {
    DiscardWorkingCopy(console, work);
    Check(console, target.Close());
    return TargetOutcome::Refused;
  }

  // The target stays open, and so locked, until the copy has replaced it: a
  // second run on the same target could otherwise copy it before the
  // replacement and put its own result over this one.
  const RecordsOutcome outcome = ApplyRecords(console, reader, work, expectedSize, buffer);
  if (outcome.kind == RecordsOutcome::Failed) {
    DiscardWorkingCopy(console, work);
    Check(console, target.Close());
    return Refuse(console, outcome.message);
  }
  ReplaceTarget(console, files, work, targetName, targetInfo);
  Check(console, target.Close());
  return TargetOutcome::Patched;
}

}  // namespace hexmend
