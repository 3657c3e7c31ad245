#include "app/patch_target.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "app/apply_records.h"
#include "app/checked.h"
#include "patchfile/header.h"
#include "platform/binary_file.h"

namespace hexmend {
namespace {

// The default argument takes the caller's line (GCC and clang).
void Check(Console& console, IoStatus status, unsigned line = __builtin_LINE()) {
  CheckAt(console, status, kTargetPhaseUnit, line);
}

const std::string kWorkingCopy(kWorkingCopyName);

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

// The target as the patch names it, and the file it was found to be.
struct Target {
  const std::string& name;  // line 3, for messages
  BinaryFile& file;         // open and locked
  FileInfo info;            // as checked
};

// The working copy's name must not lead back to the target, or emptying the
// copy would empty the target.
bool IsTheWorkingCopy(Console& console, FileSystem& files, DirectoryId directory,
                      const FileInfo& target) {
  FileInfo copy;
  bool exists = false;
  Check(console, files.DescribeName(directory, kWorkingCopy, copy, exists));
  return exists && copy.SameFileAs(target);
}

// Copies the target's bytes from `position` to `size` through the buffer;
// false, with the message written, when the disk took fewer bytes of a block
// than were read.
bool CopyBlocks(Console& console, BinaryFile& target, BinaryFile& work, std::uint64_t position,
                std::uint64_t size, std::span<std::uint8_t> buffer) {
  Check(console, target.Seek(static_cast<std::int32_t>(position)));
  Check(console, work.Seek(static_cast<std::int32_t>(position)));
  while (position < size) {
    console.ActOnPendingBreak();
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - position));
    std::uint16_t got = 0;
    Check(console, target.ReadBlock(buffer.first(wanted), got));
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
    position += got;
  }
  return true;
}

// Copies one range of the target's data, [from, to): inside the kernel in
// large steps, with the block loop for what the kernel could not copy. The
// loop goes on from the block where the kernel stopped, so a full disk is
// reported with the counts of the block that came short. A break is honoured
// between steps.
bool CopyDataRange(Console& console, BinaryFile& target, BinaryFile& work, std::uint64_t from,
                   std::uint64_t to, std::span<std::uint8_t> buffer) {
  constexpr std::uint64_t kKernelStep = std::uint64_t{64} << 20;
  std::uint64_t position = from;
  while (position < to) {
    console.ActOnPendingBreak();
    const std::uint64_t copied =
        work.CopyRangeFrom(target, position, std::min(kKernelStep, to - position));
    if (copied == 0) break;
    position += copied;
  }
  if (position == to) return true;
  const std::uint64_t resume = position - (position - from) % kCopyBlockSize;
  return CopyBlocks(console, target, work, resume, to, buffer);
}

// Copies exactly `size` bytes of the target: a clone where the file system
// shares blocks, else its data ranges only, so its holes stay holes and cost
// nothing, and the copy is given the target's length at the end.
bool CopyIntoWorkingCopy(Console& console, BinaryFile& target, BinaryFile& work, std::uint64_t size,
                         std::span<std::uint8_t> buffer) {
  if (work.CloneFrom(target, size)) return true;
  for (std::uint64_t position = 0; position < size;) {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    Check(console, target.FindData(position, start, end));
    if (start >= size) break;
    end = std::min(end, size);
    if (!CopyDataRange(console, target, work, start, end, buffer)) return false;
    position = end;
  }
  Check(console, work.SetSize(size));
  return true;
}

// The copy is deleted while still open and locked, so no other run can take
// it over in between.
void DiscardWorkingCopy(Console& console, BinaryFile& work) {
  Check(console, work.Erase());
  Check(console, work.Close());
}

// Whether the target is still the file that was checked and copied, under
// its name: a program that wrote to it or saved over it meanwhile must not
// lose its update to the copy.
bool TargetUnchanged(Console& console, const Target& target) {
  FileInfo now;
  Check(console, target.file.Describe(now));
  bool named = false;
  Check(console, target.file.NameStillGivesIt(named));
  return named && now.UnchangedSince(target.info);
}

// The copy must still stand under its own name when it is renamed, or another
// process's file would take the target's place.
void CheckWorkingCopyIsOurs(Console& console, BinaryFile& work) {
  bool named = false;
  Check(console, work.NameStillGivesIt(named));
  if (!named) Check(console, StatusFromErrno(EBUSY));
}

// Swaps the names of the copy and the target in one step and proves that
// they then give the two files they should: if another process slipped a
// file in under either name just before, the swap is undone, so the target
// ends exactly as it was. Returns whether the copy took the target's place.
bool SwapIntoPlace(Console& console, BinaryFile& work, const Target& target) {
  const IoStatus exchanged = work.ExchangeNamesWith(target.file);
  if (exchanged == StatusFromErrno(EINVAL)) {
    Check(console, work.Rename(target.file.Name()));
    return true;
  }
  Check(console, exchanged);
  // The old target now stands under the copy's name, and is what an abnormal
  // end must delete.
  target.file.DiscardOnAbnormalEnd();
  bool copyInPlace = false;
  bool oldTargetAside = false;
  Check(console, work.NameStillGivesIt(copyInPlace));
  Check(console, target.file.NameStillGivesIt(oldTargetAside));
  if (copyInPlace && oldTargetAside) {
    // Past the replacement nothing may fail the run.
    (void)target.file.Erase();
    return true;
  }
  Check(console, work.ExchangeNamesWith(target.file));
  work.DiscardOnAbnormalEnd();
  return false;
}

// Puts the patched copy in the target's place atomically, after its data is
// on the disk and it carries the target's attributes; the target is never
// deleted first. Nothing after the replacement can make the run fail.
TargetOutcome ReplaceTarget(Console& console, FileSystem& files, DirectoryId directory,
                            BinaryFile& work, const Target& target) {
  console.ActOnPendingBreak();
  Check(console, work.TakeAttributesOf(target.file));
  Check(console, work.Flush());
  if (!TargetUnchanged(console, target)) {
    DiscardWorkingCopy(console, work);
    return RefuseNamed(console, "File ", target.name, " was changed by another program!!!");
  }
  CheckWorkingCopyIsOurs(console, work);
  console.ActOnPendingBreak();  // the last moment at which a break keeps the target
  if (!SwapIntoPlace(console, work, target)) {
    CheckWorkingCopyIsOurs(console, work);
    DiscardWorkingCopy(console, work);
    return RefuseNamed(console, "File ", target.name, " was changed by another program!!!");
  }
  (void)work.Close();
  (void)files.FlushDirectory(directory);
  return TargetOutcome::Patched;
}

// From the open target to the end of the target phase.
TargetOutcome PatchOpenTarget(Console& console, FileSystem& files, LineReader& reader,
                              DirectoryId directory, const Target& target) {
  if (IsTheWorkingCopy(console, files, directory, target.info)) {
    return RefuseNamed(console, "File ", target.name, " not found!!!");
  }
  LongDecimal size;
  if (const std::string_view fault = ReadExpectedSize(reader, size); !fault.empty())
    return Refuse(console, fault);
  // A bad size text counts as 0, as it always has.
  const std::int32_t expectedSize = size.value;
  if (!SizeMatches(target.info.size, expectedSize)) {
    return RefuseNamed(console, "Wrong size of ", target.name, "!!!");
  }

  // The copy lives beside the target: the same file system, the same
  // directory's protection, and a rename that never crosses a mount.
  FileInfo patchFile;
  Check(console, reader.Describe(patchFile));
  BinaryFile work(files);
  work.Bind(directory, kWorkingCopy);
  Check(console, work.CreateEmpty(patchFile));
  work.DiscardOnAbnormalEnd();
  std::array<std::uint8_t, kCopyBlockSize> buffer;
  if (!CopyIntoWorkingCopy(console, target.file, work, target.info.size, buffer)) {
    DiscardWorkingCopy(console, work);
    return TargetOutcome::Refused;
  }
  if (const std::string_view fault = ApplyRecords(console, reader, work, expectedSize, buffer);
      !fault.empty()) {
    DiscardWorkingCopy(console, work);
    return Refuse(console, fault);
  }
  return ReplaceTarget(console, files, directory, work, target);
}

}  // namespace

TargetOutcome PatchTarget(Console& console, FileSystem& files, LineReader& reader) {
  std::string targetName;
  if (const std::string_view fault = ReadTargetName(reader, targetName); !fault.empty())
    return Refuse(console, fault);

  // Every step from here on goes through the directory opened once, so no
  // path is looked up twice.
  DirectoryId directory = kNoDirectory;
  std::string base;
  if (files.OpenDirectoryOf(targetName, directory, base).Failed()) {
    return RefuseNamed(console, "File ", targetName, " not found!!!");
  }
  BinaryFile file(files);
  file.Bind(directory, base);
  TargetOutcome outcome = TargetOutcome::Refused;
  if (file.OpenForUpdate().Failed()) {
    outcome = RefuseNamed(console, "File ", targetName, " not found!!!");
  } else {
    // The target stays open, and so locked, until the copy has replaced it:
    // a second run on the same target could otherwise copy it before the
    // replacement and put its own result over this one.
    Target target{targetName, file, {}};
    Check(console, file.Describe(target.info));
    outcome = PatchOpenTarget(console, files, reader, directory, target);
    const IoStatus closed = file.Close();
    if (outcome == TargetOutcome::Refused) Check(console, closed);
  }
  // A directory opened only to look names up in has nothing to report.
  (void)files.CloseDirectory(directory);
  return outcome;
}

}  // namespace hexmend
