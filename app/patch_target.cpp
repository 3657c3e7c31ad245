#include "app/patch_target.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/apply_records.h"
#include "app/checked.h"
#include "patchfile/header.h"
#include "patchfile/sum_lines.h"
#include "patchfile/target_rule.h"
#include "platform/binary_file.h"
#include "platform/sha256.h"
#include "platform/shown_text.h"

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

// Copies the target's bytes from `position` to `size` through the buffer;
// false, with the message written, when the disk took fewer bytes of a block
// than were read.
bool CopyBlocks(Console& console, BinaryFile& target, BinaryFile& work, std::uint64_t position,
                std::uint64_t size, std::span<std::uint8_t> buffer) {
  Check(console, target.Seek(position));
  Check(console, work.Seek(position));
  while (position < size) {
    console.ActOnPendingBreak();
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - position));
    std::size_t got = 0;
    Check(console, target.ReadBlock(buffer.first(wanted), got));
    if (got == 0) return true;
    std::size_t put = 0;
    Check(console, work.WriteBlock(buffer.first(got), put));
    if (put < got) {
      // Both counts are at most a block's size.
      Check(console, console.WriteDecimal(static_cast<std::int32_t>(got)));
      Check(console, console.WriteText(" "));
      Check(console, console.WriteDecimal(static_cast<std::int32_t>(put)));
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

constexpr std::string_view kWrongRecordCount = "Error in patch file - wrong number of records!!!";
constexpr std::string_view kWrongResult = "Error in patch file - wrong sum of the result!!!";

// The SHA-256 of the file's `size` bytes, read once in order; a break is
// honoured between blocks, as in the copy.
Sha256Sum SumOfFile(Console& console, BinaryFile& file, std::uint64_t size) {
  constexpr std::size_t kSumBlockSize = 128 * 1024;
  Sha256 hash;
  if (!hash.Ready()) Check(console, StatusFromErrno(ELIBACC));
  std::vector<std::uint8_t> block(kSumBlockSize);
  Check(console, file.Seek(0));
  for (std::uint64_t position = 0; position < size;) {
    console.ActOnPendingBreak();
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - position));
    std::size_t got = 0;
    Check(console, file.ReadBlock(std::span(block).first(wanted), got));
    if (got == 0) Check(console, StatusFromErrno(EIO));  // the file ended early
    hash.Update(std::span(block).first(got));
    position += got;
  }
  return hash.Final();
}

// A sealed patch's result must be the one it was sealed with: every record
// it counts read, and the copy's sum the after-sum. The fault, or empty.
std::string_view SealBroken(Console& console, BinaryFile& work, std::uint64_t size,
                            const PatchSums& seal, std::uint64_t recordsRead) {
  if (recordsRead != seal.records) return kWrongRecordCount;
  if (SumOfFile(console, work, size) != seal.after) return kWrongResult;
  return {};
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
bool TargetUnchanged(Console& console, TargetFile& target) {
  FileInfo now;
  Check(console, target.File().Describe(now));
  bool named = false;
  Check(console, target.File().NameStillGivesIt(named));
  return named && now.UnchangedSince(target.Info());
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
// ends exactly as it was. Returns whether the copy took the target's place;
// what fails after that is a warning.
bool SwapIntoPlace(Console& console, BinaryFile& work, TargetFile& target) {
  BinaryFile& old = target.File();
  // Whichever of the two stands under the copy's name is what an abnormal
  // end deletes, from before the exchange to the run's last step.
  work.DiscardOnAbnormalEnd(&old);
  const IoStatus exchanged = work.ExchangeNamesWith(old);
  if (exchanged == StatusFromErrno(EINVAL)) {
    Check(console, work.Rename(old.Name()));
    return true;
  }
  Check(console, exchanged);
  bool copyInPlace = false;
  bool oldTargetAside = false;
  IoStatus looked = work.NameStillGivesIt(copyInPlace);
  if (!looked.Failed()) looked = old.NameStillGivesIt(oldTargetAside);
  if (looked.Failed()) {
    // Unproved, the name of the copy may hold another's file: it is left.
    WarnAfterReplacement(console, target.Name(), "checking the replacement", looked,
                         "; the old file stays as " + kWorkingCopy);
    return true;
  }
  if (copyInPlace && oldTargetAside) {
    WarnAfterReplacement(console, target.Name(), "deleting the old copy", old.Erase());
    return true;
  }
  Check(console, work.ExchangeNamesWith(old));
  return false;
}

// Puts the patched copy in the target's place atomically, after its data is
// on the disk and it carries the target's attributes; the target is never
// deleted first. Nothing after the replacement can make the run fail.
TargetOutcome ReplaceTarget(Console& console, FileSystem& files, BinaryFile& work,
                            TargetFile& target) {
  console.ActOnPendingBreak();
  Check(console, work.TakeAttributesOf(target.File()));
  Check(console, work.Flush());
  if (!TargetUnchanged(console, target)) {
    DiscardWorkingCopy(console, work);
    return RefuseNamed(console, "File ", target.Name(), " was changed by another program!!!");
  }
  CheckWorkingCopyIsOurs(console, work);
  // The last moment at which a break keeps the target; from here on the run
  // ends as the replacement does.
  console.HoldEndings();
  if (!SwapIntoPlace(console, work, target)) {
    CheckWorkingCopyIsOurs(console, work);
    DiscardWorkingCopy(console, work);
    return RefuseNamed(console, "File ", target.Name(), " was changed by another program!!!");
  }
  (void)work.Close();
  WarnAfterReplacement(console, target.Name(), "flushing its directory",
                       files.FlushDirectory(target.Directory()));
  return TargetOutcome::Patched;
}

// From the accepted target to the end of the target phase.
TargetOutcome PatchAcceptedTarget(Console& console, FileSystem& files, LineReader& reader,
                                  TargetFile& target) {
  // A sealed patch applies to the one file it was made for, whatever bytes
  // its records find: its sum lines are only read here, and shown as the
  // records reach them.
  std::optional<PatchSums> seal;
  Check(console, PeekSumLines(reader, seal));
  const std::uint64_t size = target.Info().size;
  if (seal && SumOfFile(console, target.File(), size) != seal->before)
    return RefuseNamed(console, "Wrong contents of ", target.Name(), "!!!");
  // The copy lives beside the target: the same file system, the same
  // directory's protection, and a rename that never crosses a mount.
  BinaryFile work(files);
  work.Bind(target.Directory(), kWorkingCopy);
  Check(console, work.CreateEmpty(target.PatchFileInfo()));
  // Before any data: a file system compresses, or not, as it is written.
  work.TakeInodeFlagsOf(target.File());
  std::array<std::uint8_t, kCopyBlockSize> buffer;
  if (!CopyIntoWorkingCopy(console, target.File(), work, size, buffer)) {
    DiscardWorkingCopy(console, work);
    return TargetOutcome::Refused;
  }
  std::uint64_t recordsRead = 0;
  std::string_view fault =
      ApplyRecords(console, reader, work, target.ExpectedSize(), buffer, {}, &recordsRead);
  if (fault.empty() && seal) fault = SealBroken(console, work, size, *seal, recordsRead);
  if (!fault.empty()) {
    DiscardWorkingCopy(console, work);
    return Refuse(console, fault);
  }
  return ReplaceTarget(console, files, work, target);
}

}  // namespace

void WarnAfterReplacement(Console& console, std::string_view name, std::string_view what,
                          IoStatus status, std::string_view aftermath) {
  if (!status.Failed()) return;
  console.WriteLineWhereItCan("Warning: " + ShownText(name) + " is patched, but " +
                              std::string(what) + " failed: " + MessageOf(status) +
                              std::string(aftermath));
}

TargetOutcome PatchTarget(Console& console, FileSystem& files, LineReader& reader,
                          std::string& name) {
  // The target stays open, and so locked, until the copy has replaced it: a
  // second run on the same target could otherwise copy it before the
  // replacement and put its own result over this one.
  TargetFile target(files);
  TargetOutcome outcome = TargetOutcome::Refused;
  switch (target.Open(reader)) {
    case TargetVerdict::Accepted:
      outcome = PatchAcceptedTarget(console, files, reader, target);
      break;
    case TargetVerdict::Stop: Check(console, target.StopStatus()); break;
    case TargetVerdict::HeaderFault:
    case TargetVerdict::NotFound:
    case TargetVerdict::WrongSize: outcome = Refuse(console, target.Refusal()); break;
  }
  const IoStatus closed = target.Close();
  if (outcome == TargetOutcome::Refused) Check(console, closed);
  name = target.Name();
  return outcome;
}

}  // namespace hexmend
