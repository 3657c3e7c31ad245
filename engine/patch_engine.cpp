#include "engine/patch_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/apply_records.h"
#include "patchfile/header.h"
#include "patchfile/sum_lines.h"
#include "platform/abnormal_end.h"
#include "platform/sha256.h"

namespace hexmend {
namespace {

const std::string kWorkingCopy(kWorkingCopyName);

// One application of a patch, step by step: each step returns whether the
// run goes on, and where it does not, the outcome says why.
class ApplyRun {
 public:
  ApplyRun(FileSystem& files, ApplyFront& front, TargetFile& target, BinaryFile& work,
           std::span<std::uint8_t> buffer, ApplyOutcome& outcome)
      : files_(files),
        front_(front),
        target_(target),
        work_(work),
        buffer_(buffer),
        outcome_(outcome) {}

  void Run(LineReader& reader, const ApplyRequest& request) {
    const TargetVerdict verdict = target_.Open(reader, request.target);
    if (request.checked != nullptr && Opened(verdict) &&
        !target_.Info().UnchangedSince(*request.checked)) {
      End(ApplyEnd::ChangedAfterCheck);
      return;
    }
    switch (verdict) {
      case TargetVerdict::Accepted: (void)PatchAcceptedTarget(reader); return;
      case TargetVerdict::Stop: (void)Fails(target_.StopStatus(), target_.StopCall()); return;
      case TargetVerdict::HeaderFault: return Refuse(ApplyEnd::HeaderFault);
      case TargetVerdict::NotFound: return Refuse(ApplyEnd::NotFound);
      case TargetVerdict::WrongSize: return Refuse(ApplyEnd::WrongSize);
    }
  }

 private:
  static bool Opened(TargetVerdict verdict) {
    return verdict == TargetVerdict::Accepted || verdict == TargetVerdict::WrongSize;
  }

  // The default argument takes the caller's line (GCC and clang).
  bool Fails(IoStatus status, std::string_view call, unsigned line = __builtin_LINE()) {
    if (!outcome_.failed.Take(status, call, kTargetPhaseUnit, line)) return false;
    outcome_.end = ApplyEnd::CallFailed;
    return true;
  }
  bool End(ApplyEnd end) {
    outcome_.end = end;
    return false;
  }
  void Refuse(ApplyEnd end) {
    outcome_.end = end;
    outcome_.refusal = target_.Refusal();
  }

  // Copies the target's bytes from `position` to `size` through the buffer;
  // DiskFull where the disk took fewer bytes of a block than were read.
  bool CopyBlocks(std::uint64_t position, std::uint64_t size) {
    BinaryFile& target = target_.File();
    if (Fails(target.Seek(position), "read the target") ||
        Fails(work_.Seek(position), "write the working copy")) {
      return false;
    }
    while (position < size) {
      front_.ActOnPendingBreak();
      const auto wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size - position));
      std::size_t got = 0;
      if (Fails(target.ReadBlock(buffer_.first(wanted), got), "read the target")) return false;
      if (got == 0) return true;
      std::size_t put = 0;
      if (Fails(work_.WriteBlock(buffer_.first(got), put), "write the working copy")) return false;
      if (put < got) {
        outcome_.blockRead = got;
        outcome_.blockWritten = put;
        return End(ApplyEnd::DiskFull);
      }
      position += got;
    }
    return true;
  }

  // Copies one range of the target's data, [from, to): inside the kernel in
  // large steps, with the block loop for what the kernel could not copy. The
  // loop goes on from the block where the kernel stopped, so a full disk is
  // reported with the counts of the block that came short. A break is
  // honoured between steps.
  bool CopyDataRange(std::uint64_t from, std::uint64_t to) {
    constexpr std::uint64_t kKernelStep = std::uint64_t{64} << 20;
    std::uint64_t position = from;
    while (position < to) {
      front_.ActOnPendingBreak();
      const std::uint64_t copied =
          work_.CopyRangeFrom(target_.File(), position, std::min(kKernelStep, to - position));
      if (copied == 0) break;
      position += copied;
    }
    if (position == to) return true;
    return CopyBlocks(position - (position - from) % kCopyBlockSize, to);
  }

  // Copies exactly `size` bytes of the target: a clone where the file system
  // shares blocks, else its data ranges only, so its holes stay holes and
  // cost nothing, and the copy is given the target's length at the end.
  bool CopyIntoWorkingCopy(std::uint64_t size) {
    BinaryFile& target = target_.File();
    if (work_.CloneFrom(target, size)) return true;
    for (std::uint64_t position = 0; position < size;) {
      std::uint64_t start = 0;
      std::uint64_t end = 0;
      if (Fails(target.FindData(position, start, end), "find the target's data")) return false;
      if (start >= size) break;
      end = std::min(end, size);
      if (!CopyDataRange(start, end)) return false;
      position = end;
    }
    return !Fails(work_.SetSize(size), "set the working copy's size");
  }

  // The SHA-256 of the file's `size` bytes, read once in order; a break is
  // honoured between blocks, as in the copy. Nothing where a call failed.
  std::optional<Sha256Sum> SumOfFile(BinaryFile& file, std::uint64_t size) {
    constexpr std::size_t kSumBlockSize = std::size_t{128} * 1024;
    Sha256 hash;
    if (!hash.Ready() && Fails(StatusFromErrno(ELIBACC), "load libcrypto")) return std::nullopt;
    std::vector<std::uint8_t> block(kSumBlockSize);
    if (Fails(file.Seek(0), "read for its sum")) return std::nullopt;
    for (std::uint64_t position = 0; position < size;) {
      front_.ActOnPendingBreak();
      const auto wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - position));
      std::size_t got = 0;
      if (Fails(file.ReadBlock(std::span(block).first(wanted), got), "read for its sum"))
        return std::nullopt;
      // The file ended early.
      if (got == 0 && Fails(StatusFromErrno(EIO), "read for its sum")) return std::nullopt;
      hash.Update(std::span(block).first(got));
      position += got;
    }
    return hash.Final();
  }

  // Whether the sealed patch's target is the file it was made for; a target
  // that is already its result is told apart from another file.
  bool SealAdmits(const PatchSums& seal, std::uint64_t size) {
    const std::optional<Sha256Sum> sum = SumOfFile(target_.File(), size);
    if (!sum) return false;
    if (*sum == seal.before) return true;
    return End(*sum == seal.after ? ApplyEnd::AlreadyPatched : ApplyEnd::WrongContents);
  }

  // A sealed patch's result must be the one it was sealed with: every record
  // it counts read, and the copy's sum the after-sum. A copy taken while
  // another program wrote to the target is no fault of the patch: that
  // change is found first.
  bool SealHolds(const PatchSums& seal, std::uint64_t size, std::uint64_t recordsRead) {
    if (recordsRead != seal.records) return End(ApplyEnd::WrongRecordCount);
    const std::optional<bool> unchanged = TargetUnchanged();
    if (!unchanged) return false;
    if (!*unchanged) return End(ApplyEnd::ChangedByAnother);
    const std::optional<Sha256Sum> sum = SumOfFile(work_, size);
    if (!sum) return false;
    return *sum == seal.after || End(ApplyEnd::WrongResult);
  }

  // The copy is deleted while still open and locked, so no other run can
  // take it over in between.
  bool DiscardWorkingCopy() {
    return !Fails(work_.Erase(), "delete the working copy") &&
           !Fails(work_.Close(), "close the working copy");
  }
  // A refusal found once the copy exists: the copy goes first.
  bool DiscardAndEnd(ApplyEnd end) {
    if (DiscardWorkingCopy()) outcome_.end = end;
    return false;
  }

  // Whether the target is still the file that was checked and copied, under
  // its name: a program that wrote to it or saved over it meanwhile must not
  // lose its update to the copy. Nothing where a call failed.
  std::optional<bool> TargetUnchanged() {
    FileInfo now;
    if (Fails(target_.File().Describe(now), "describe the target")) return std::nullopt;
    bool named = false;
    if (Fails(target_.File().NameStillGivesIt(named), "look up the target's name"))
      return std::nullopt;
    return named && now.UnchangedSince(target_.Info());
  }

  // The copy must still stand under its own name when it is renamed, or
  // another process's file would take the target's place.
  bool WorkingCopyIsOurs() {
    bool named = false;
    if (Fails(work_.NameStillGivesIt(named), "look up the working copy's name")) return false;
    return named || !Fails(StatusFromErrno(EBUSY), "find the working copy at its name");
  }

  void AfterReplacement(AfterStep step, IoStatus status) {
    if (status.Failed()) outcome_.afterReplacement.push_back({step, status});
  }

  // Swaps the names of the copy and the target in one step and proves that
  // they then give the two files they should: if another process slipped a
  // file in under either name just before, the swap is undone, so the
  // target ends exactly as it was. `placed` tells whether the copy took the
  // target's place; what fails after that is a fault after the replacement.
  bool SwapIntoPlace(bool& placed) {
    BinaryFile& old = target_.File();
    placed = true;
    // Whichever of the two stands under the copy's name is what an abnormal
    // end deletes, from before the exchange to the run's last step.
    work_.DiscardOnAbnormalEnd(&old);
    const IoStatus exchanged = work_.ExchangeNamesWith(old);
    if (exchanged == StatusFromErrno(EINVAL)) return !Fails(work_.Rename(old.Name()), "rename");
    if (Fails(exchanged, "exchange the names")) return false;
    bool copyInPlace = false;
    bool oldTargetAside = false;
    IoStatus looked = work_.NameStillGivesIt(copyInPlace);
    if (!looked.Failed()) looked = old.NameStillGivesIt(oldTargetAside);
    if (looked.Failed()) {
      // Unproved, the name of the copy may hold another's file: it is left.
      AfterReplacement(AfterStep::CheckingReplacement, looked);
      return true;
    }
    if (copyInPlace && oldTargetAside) {
      AfterReplacement(AfterStep::DeletingOldCopy, old.Erase());
      return true;
    }
    placed = false;
    return !Fails(work_.ExchangeNamesWith(old), "exchange the names back");
  }

  // Puts the patched copy in the target's place atomically, after its data
  // is on the disk and it carries the target's attributes; the target is
  // never deleted first. Nothing after the replacement can make the run fail.
  bool ReplaceTarget() {
    front_.ActOnPendingBreak();
    if (Fails(work_.TakeAttributesOf(target_.File()), "give the working copy its attributes") ||
        Fails(work_.Flush(), "flush the working copy")) {
      return false;
    }
    const std::optional<bool> unchanged = TargetUnchanged();
    if (!unchanged) return false;
    if (!*unchanged) return DiscardAndEnd(ApplyEnd::ChangedByAnother);
    if (!WorkingCopyIsOurs()) return false;
    // The last moment at which a break keeps the target; from here on the
    // run ends as the replacement does.
    front_.HoldEndings();
    bool placed = false;
    if (!SwapIntoPlace(placed)) return false;
    if (!placed) return WorkingCopyIsOurs() && DiscardAndEnd(ApplyEnd::ChangedByAnother);
    (void)work_.Close();
    AfterReplacement(AfterStep::FlushingDirectory, files_.FlushDirectory(target_.Directory()));
    outcome_.end = ApplyEnd::Patched;
    return true;
  }

  // From the accepted target to the end of the run.
  bool PatchAcceptedTarget(LineReader& reader) {
    // A sealed patch applies to the one file it was made for, whatever bytes
    // its records find: its sum lines are only read here, and shown as the
    // records reach them.
    std::optional<PatchSums> seal;
    if (Fails(PeekSumLines(reader, seal), "read the patch")) return false;
    const std::uint64_t size = target_.Info().size;
    if (seal && !SealAdmits(*seal, size)) return false;
    // The copy lives beside the target: the same file system, the same
    // directory's protection, and a rename that never crosses a mount.
    work_.Bind(target_.Directory(), kWorkingCopy);
    if (Fails(work_.CreateEmpty(target_.PatchFileInfo()), "create the working copy")) return false;
    // Before any data: a file system compresses, or not, as it is written.
    work_.TakeInodeFlagsOf(target_.File());
    if (!CopyIntoWorkingCopy(size)) {
      if (outcome_.end == ApplyEnd::DiskFull) (void)DiscardAndEnd(ApplyEnd::DiskFull);
      return false;
    }
    const RecordsResult records =
        ApplyRecords(front_, reader, work_, target_.ExpectedSize(), buffer_);
    if (records.failed.Failed()) {
      outcome_.failed = records.failed;
      return End(ApplyEnd::CallFailed);
    }
    if (!records.refusal.message.empty()) {
      outcome_.record = records.refusal;
      return DiscardAndEnd(ApplyEnd::RecordRefused);
    }
    if (seal && !SealHolds(*seal, size, records.recordsRead)) {
      if (outcome_.end != ApplyEnd::CallFailed) (void)DiscardAndEnd(outcome_.end);
      return false;
    }
    outcome_.recordsApplied = records.recordsRead;
    return ReplaceTarget();
  }

  FileSystem& files_;
  ApplyFront& front_;
  TargetFile& target_;
  BinaryFile& work_;
  const std::span<std::uint8_t> buffer_;
  ApplyOutcome& outcome_;
};

}  // namespace

PatchEngine::PatchEngine(FileSystem& files, ApplyFront& front)
    : files_(files), front_(front), target_(files), work_(files) {}

ApplyOutcome PatchEngine::Apply(LineReader& reader, const ApplyRequest& request) {
  ApplyOutcome outcome;
  ApplyRun(files_, front_, target_, work_, buffer_, outcome).Run(reader, request);
  return outcome;
}

void PatchEngine::DiscardWorkingCopy() { DiscardArmedFile(); }

}  // namespace hexmend
