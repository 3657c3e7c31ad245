#include "engine/apply_records.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "engine/apply_outcome.h"
#include "engine/record_batch.h"
#include "patchfile/fields.h"
#include "patchfile/record_interpreter.h"

namespace hexmend {
namespace {

constexpr std::uint64_t kPage = 4096;
// The most bytes between two records of one group: reading them costs less
// than a second call.
constexpr std::uint64_t kGroupGap = 4096;
// The most bytes a group spans, where the buffer is larger.
constexpr std::size_t kMostGroupSpan = std::size_t{64} * 1024;

// How far from the last record one may stand and still share its window.
constexpr std::uint64_t kNear = 4096;

// A record's fault; where its old bytes were compared, with them and the
// bytes found.
RecordRefusal RefusalAt(std::string_view why, int line, std::uint32_t offset,
                        std::span<const std::uint8_t> old = {},
                        std::span<const std::uint8_t> found = {}) {
  RecordRefusal refusal{why, line};
  if (found.empty()) return refusal;
  refusal.proved = true;
  refusal.offset = offset;
  refusal.count = static_cast<std::uint8_t>(found.size());
  std::copy(old.begin(), old.end(), refusal.expected.begin());
  std::copy(found.begin(), found.end(), refusal.found.begin());
  return refusal;
}

// The first fault of a batch in file order: a record whose old bytes are not
// there, or a failed read or write of the copy, placed at the first record
// whose bytes the failed call carried.
struct BatchFault {
  std::uint32_t entry = UINT32_MAX;
  RecordRefusal refusal;  // a record's fault; no message for a failed call
  FailedCall call;

  bool Found() const { return entry != UINT32_MAX; }
  void Record(const HeldRecord& record, std::string_view why,
              std::span<const std::uint8_t> found = {}) {
    if (record.entry >= entry) return;
    *this = {record.entry, RefusalAt(why, record.line, record.offset, record.oldBytes, found), {}};
  }
  void Call(std::uint32_t at, IoStatus failed, std::string_view what, unsigned line) {
    if (at >= entry) return;
    *this = {at, {}, {}};
    (void)call.Take(failed, what, kRecordsUnit, line);
  }
};

// One run of records in offset order read and written with one call each:
// records on touched pages, at most kGroupGap apart and a buffer long.
// Records that share bytes always stand in one group; when such a chain is
// longer than the buffer, its records go one by one.
struct Group {
  std::size_t last = 0;  // one past, in the sorted keys
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool overlaps = false;
  bool tooLong = false;
};

std::uint64_t PageOf(std::uint64_t position) { return position / kPage; }

Group GroupFrom(std::span<const std::uint64_t> keys, std::size_t first, const RecordBatch& batch,
                std::uint64_t span) {
  Group group{first + 1, RecordBatch::OffsetOf(keys[first]), batch.EndOf(keys[first])};
  for (; group.last < keys.size(); ++group.last) {
    const std::uint64_t offset = RecordBatch::OffsetOf(keys[group.last]);
    const std::uint64_t end = std::max(group.end, batch.EndOf(keys[group.last]));
    if (offset < group.end) {
      group.overlaps = true;
      group.tooLong = group.tooLong || end - group.start > span;
    } else if (group.tooLong || offset - group.end > kGroupGap ||
               PageOf(offset) > PageOf(group.end - 1) + 1 || end - group.start > span) {
      break;
    }
    group.end = end;
  }
  return group;
}

// Writes `fresh` over the bytes at `at`, widening [from, to) over the bytes
// that changed.
void ChangeBytes(std::span<std::uint8_t> bytes, std::size_t at, std::span<const std::uint8_t> fresh,
                 std::size_t& from, std::size_t& to) {
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (bytes[at + i] == fresh[i]) continue;
    bytes[at + i] = fresh[i];
    from = std::min(from, at + i);
    to = std::max(to, at + i + 1);
  }
}

// Where the copy has holes, as far as the last look found: data from
// `dataStart_` to `dataEnd_`, a hole from where it looked to `dataStart_`.
// Reading a hole costs the kernel zeros and its read-ahead for nothing, so a
// sparse copy's records read no hole at all.
class HoleMap {
 public:
  explicit HoleMap(BinaryFile& file) : file_(file) {}

  // Whether [position, position + count) lies in one hole.
  IoStatus IsHole(std::uint64_t position, std::uint64_t count, bool& hole) {
    if (!known_ || position < lookedFrom_ || (position >= dataEnd_)) {
      if (const IoStatus status = file_.FindData(position, dataStart_, dataEnd_); status.Failed())
        return status;
      lookedFrom_ = position;
      known_ = true;
    }
    hole = position + count <= dataStart_;
    return kIoOk;
  }
  // A write there makes data of what may have been a hole.
  void Written(std::uint64_t position, std::uint64_t count) {
    if (known_ && position < dataStart_ && position + count > lookedFrom_) known_ = false;
  }

 private:
  BinaryFile& file_;
  bool known_ = false;
  std::uint64_t lookedFrom_ = 0;
  std::uint64_t dataStart_ = 0;
  std::uint64_t dataEnd_ = 0;
};

// Proves and writes each record on the working copy, so that what anyone
// sees is what applying each record in file order shows: the first fault in
// file order, and the comment lines before it.
//
// Records close to the one before, as make writes them, go through a
// write-back window over the copy, at once, while no other record waits:
// nothing before them is then unproved, and a dense patch costs one read and
// one write a window. Any other record is held in a batch, with the records
// and comments after it, and the batch is applied when full and at the end
// in offset order, a group of nearby records with one read and one write: a
// scattered patch then costs what a sorted one does. The window's changes
// precede every held record, and reach the copy before the batch is applied
// and before a comment is shown.
class WorkingCopySink final : public RecordSink {
 public:
  WorkingCopySink(ApplyFront& front, BinaryFile& work, std::uint64_t size,
                  std::span<std::uint8_t> buffer, BatchLimits limits)
      : front_(front),
        work_(work),
        size_(size),
        buffer_(buffer.first(std::min(buffer.size(), kMostGroupSpan))),
        batch_(limits) {}

  OldBytes ProveOld(std::uint32_t offset, std::span<const std::uint8_t> old, int line) override {
    front_.ActOnPendingBreak();  // between records, even where nothing is shown
    if (std::uint64_t{offset} + old.size() > size_) return OldBytes::Short;
    const bool near = NearTheLast(offset);
    const bool down = offset < last_;
    last_ = offset;
    if (!batch_.HoldsRecords()) {
      // A failed call ends the loop at once, as a mismatch does.
      if (!InWindow(offset, old.size()) && near && !LoadWindowFor(offset, old.size(), down))
        return OldBytes::Differ;
      if (InWindow(offset, old.size())) return ProveInWindow(offset, old, line);
    }
    pending_ = batch_.HoldRecord(offset, line, old);
    return OldBytes::Match;  // proved when the batch is applied
  }

  bool Accept(const PatchRecord& record) override {
    ++accepted_;
    if (!pending_) {
      ChangeBytes(buffer_, static_cast<std::size_t>(record.offset - start_), record.newBytes,
                  changedFrom_, changedTo_);
      return true;
    }
    batch_.SetNewBytes(*pending_, record.newBytes);
    pending_.reset();
    return batch_.HasRoom() || Flush();
  }

  bool Comment(std::string_view text) override {
    if (!batch_.HoldsRecords()) return WriteBack() && Show(text);
    if (!batch_.FitsComment(text) && !Flush()) return false;
    batch_.HoldComment(text);
    return batch_.HasRoom() || Flush();
  }

  // The end of the text, a fault or a failed read of the patch file comes
  // after every record held: those are proved first, and an earlier fault
  // among them is the one reported.
  void Settle(RecordsOutcome& outcome) override {
    if (failed_.Failed()) return;
    if (!fault_.Found()) Flush();
    if (fault_.Found() && !failed_.Failed()) {
      outcome = {RecordsEnd::Fault, fault_.refusal.message, kIoOk, fault_.refusal.line};
      proved_ = fault_.refusal;
    }
  }

  std::uint64_t RecordsAccepted() const { return accepted_; }
  const FailedCall& Failure() const { return failed_; }
  // The fault the loop ended with, with the bytes found where they were
  // compared.
  RecordRefusal Refusal(const RecordsOutcome& outcome) const {
    if (proved_.message == outcome.fault && proved_.line == outcome.line) return proved_;
    return {outcome.fault, outcome.line};
  }

 private:
  bool InWindow(std::uint64_t position, std::size_t count) const {
    return position >= start_ && position + count <= start_ + length_;
  }
  bool NearTheLast(std::uint64_t position) const {
    return position + kNear >= last_ && position <= last_ + kNear;
  }

  // Where the old bytes differ, the records before have still to reach the
  // copy: a failure there came first.
  OldBytes ProveInWindow(std::uint64_t position, std::span<const std::uint8_t> old, int line) {
    const auto at = buffer_.subspan(static_cast<std::size_t>(position - start_), old.size());
    if (std::equal(old.begin(), old.end(), at.begin())) return OldBytes::Match;
    proved_ = RefusalAt(kBytesDiffer, line, static_cast<std::uint32_t>(position), old, at);
    (void)WriteBack();
    return OldBytes::Differ;
  }

  // A window from the record on, or ending at it when the records go down.
  bool LoadWindowFor(std::uint64_t position, std::size_t count, bool down) {
    if (!WriteBack()) return false;
    const std::uint64_t reach = buffer_.size() - count;
    if (!down) {
      start_ = position;
    } else {
      start_ = position > reach ? position - reach : 0;
    }
    length_ = 0;
    std::size_t got = 0;
    if (failed_.Take(ReadCopy(start_, buffer_, got), "read the working copy", kRecordsUnit))
      return false;
    length_ = got;
    return true;
  }

  // Reads the copy's bytes at `position`, or knows them for zeros where they
  // lie in a hole; `got` fewer than asked only at the copy's end.
  IoStatus ReadCopy(std::uint64_t position, std::span<std::uint8_t> into, std::size_t& got) {
    const std::size_t wanted =
        position >= size_
            ? 0
            : static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), size_ - position));
    bool hole = false;
    if (wanted > 0) {
      if (const IoStatus status = holes_.IsHole(position, wanted, hole); status.Failed())
        return status;
    }
    if (hole) {
      std::fill_n(into.begin(), wanted, std::uint8_t{0});
      got = wanted;
      return kIoOk;
    }
    if (const IoStatus status = work_.Seek(position); status.Failed()) return status;
    return work_.ReadBlock(into, got);
  }

  IoStatus WriteCopy(std::uint64_t position, std::span<const std::uint8_t> bytes) {
    holes_.Written(position, bytes.size());
    if (const IoStatus status = work_.Seek(position); status.Failed()) return status;
    return work_.WriteBlockExact(bytes);
  }

  // Puts the window's changes into the copy: only the bytes from the first to
  // the last one changed, so the holes of a sparse copy stay holes.
  // False where the write failed.
  bool WriteBack() {
    const bool changed = changedFrom_ < changedTo_;
    const std::size_t from = changedFrom_;
    const std::size_t to = changedTo_;
    changedFrom_ = SIZE_MAX;
    changedTo_ = 0;
    return !changed || !failed_.Take(WriteCopy(start_ + from, buffer_.subspan(from, to - from)),
                                     "write the working copy", kRecordsUnit);
  }

  bool Show(std::string_view text) {
    return !failed_.Take(front_.ShowComment(text), "show a comment", kRecordsUnit);
  }

  // Applies the batch, shows its comments up to its first fault, and carries
  // a record still waiting for its "NEW:" line into the next batch. False
  // once a record's fault or a failed call ends the run.
  bool Flush() {
    if (!WriteBack()) return false;
    length_ = 0;  // the groups take the buffer
    ApplyBatch();
    batch_.ForEachCommentBefore(fault_.entry, [this](std::string_view text) { return Show(text); });
    if (failed_.Failed()) return false;
    if (fault_.Found() && fault_.call.Failed()) failed_ = fault_.call;
    if (fault_.Found()) return false;
    CarryPendingRecord();
    return true;
  }

  void CarryPendingRecord() {
    std::optional<HeldRecord> waiting;
    if (pending_) waiting = batch_.Record(*pending_);
    std::array<std::uint8_t, kMaxRecordBytes> old;
    if (waiting) std::copy(waiting->oldBytes.begin(), waiting->oldBytes.end(), old.begin());
    batch_.Clear();
    if (waiting) {
      pending_ = batch_.HoldRecord(waiting->offset, waiting->line,
                                   std::span(old).first(waiting->oldBytes.size()));
    }
  }

  // After a fault the copy is discarded: a group is written only for a
  // record before the fault, whose write may fail first; the rest of the
  // batch is only proved, for a record before the fault in file order.
  void ApplyBatch() {
    const std::span<std::uint64_t> keys = batch_.SortedKeys();
    for (std::size_t first = 0; first < keys.size();) {
      front_.ActOnPendingBreak();  // between groups: a batch on a slow disk can be stopped
      const Group group = GroupFrom(keys, first, batch_, buffer_.size());
      const std::span<std::uint64_t> members = keys.subspan(first, group.last - first);
      // Records that share bytes take effect in file order.
      if (group.overlaps) std::sort(members.begin(), members.end(), InFileOrder);
      if (group.tooLong) {
        ApplyOneByOne(members);
      } else {
        ApplyGroup(group, members);
      }
      first = group.last;
    }
  }

  static bool InFileOrder(std::uint64_t a, std::uint64_t b) {
    return RecordBatch::EntryOf(a) < RecordBatch::EntryOf(b);
  }

  static std::uint32_t FirstEntry(std::span<const std::uint64_t> members) {
    std::uint32_t first = UINT32_MAX;
    for (const std::uint64_t key : members) first = std::min(first, RecordBatch::EntryOf(key));
    return first;
  }

  void ApplyGroup(const Group& group, std::span<const std::uint64_t> members) {
    const std::span<std::uint8_t> bytes = buffer_.first(group.end - group.start);
    std::size_t got = 0;
    if (!Succeeded(ReadCopy(group.start, bytes, got), FirstEntry(members), "read the working copy"))
      return;
    std::size_t changedFrom = SIZE_MAX;
    std::size_t changedTo = 0;
    std::uint32_t firstWriter = UINT32_MAX;  // the first record whose bytes are written
    for (const std::uint64_t key : members) {
      const HeldRecord record = batch_.Record(key);
      const std::size_t at = record.offset - group.start;
      if (at + record.oldBytes.size() > got) {
        fault_.Record(record, kWrongOffset);
      } else if (!std::equal(record.oldBytes.begin(), record.oldBytes.end(), &bytes[at])) {
        fault_.Record(record, kBytesDiffer, bytes.subspan(at, record.oldBytes.size()));
      } else {
        ChangeBytes(bytes, at, record.newBytes, changedFrom, changedTo);
        firstWriter = std::min(firstWriter, record.entry);
        continue;
      }
      if (group.overlaps) break;  // later records stood on this one's bytes
    }
    if (changedFrom >= changedTo || firstWriter > fault_.entry) return;
    (void)Succeeded(
        WriteCopy(group.start + changedFrom, bytes.subspan(changedFrom, changedTo - changedFrom)),
        firstWriter, "write the working copy");
  }

  // The records of an overlap chain longer than the buffer: each its own
  // read and write, in file order, up to the chain's first fault.
  void ApplyOneByOne(std::span<const std::uint64_t> chain) {
    for (const std::uint64_t key : chain) {
      const HeldRecord record = batch_.Record(key);
      if (record.entry > fault_.entry) return;
      std::array<std::uint8_t, kMaxRecordBytes> found;
      const std::span<std::uint8_t> bytes = std::span(found).first(record.oldBytes.size());
      std::size_t got = 0;
      if (!Succeeded(ReadCopy(record.offset, bytes, got), record.entry, "read the working copy"))
        return;
      if (got < bytes.size()) return fault_.Record(record, kWrongOffset);
      if (!std::equal(bytes.begin(), bytes.end(), record.oldBytes.begin()))
        return fault_.Record(record, kBytesDiffer, bytes);
      if (!Succeeded(WriteCopy(record.offset, record.newBytes), record.entry,
                     "write the working copy"))
        return;
    }
  }

  // A failed call is a fault of the batch, placed at `entry`; true where the
  // call succeeded.
  bool Succeeded(IoStatus status, std::uint32_t entry, std::string_view what,
                 unsigned line = __builtin_LINE()) {
    if (!status.Failed()) return true;
    front_.ActOnPendingBreak();  // a call the break cut short ends as the break, at once
    fault_.Call(entry, status, what, line);
    return false;
  }

  ApplyFront& front_;
  BinaryFile& work_;
  HoleMap holes_{work_};
  const std::uint64_t size_;
  // The window's bytes, or a group's while a batch is applied.
  const std::span<std::uint8_t> buffer_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;  // 0: no window
  // The changed bytes of the window, [changedFrom_, changedTo_); none where
  // changedTo_ is not past changedFrom_.
  std::size_t changedFrom_ = SIZE_MAX;
  std::size_t changedTo_ = 0;
  std::uint64_t last_ = 0;  // where the last record began
  RecordBatch batch_;
  // The held record awaiting its "NEW:" line; none while a record in the
  // window awaits it.
  std::optional<std::uint32_t> pending_;
  BatchFault fault_;
  RecordRefusal proved_;  // the last record whose old bytes differ
  FailedCall failed_;     // ends the records at once
  std::uint64_t accepted_ = 0;
};

}  // namespace

RecordsResult ApplyRecords(ApplyFront& front, LineReader& reader, BinaryFile& work,
                           std::int32_t expectedSize, std::span<std::uint8_t> scratch,
                           BatchLimits limits) {
  WorkingCopySink sink(front, work, static_cast<std::uint64_t>(expectedSize), scratch, limits);
  const RecordsOutcome outcome = FeedRecords(reader, sink, expectedSize);
  RecordsResult result;
  result.failed = sink.Failure();
  if (!result.failed.Failed())
    (void)result.failed.Take(outcome.status, "read the patch", kRecordsUnit);
  if (result.failed.Failed()) return result;
  result.refusal = sink.Refusal(outcome);
  result.recordsRead = sink.RecordsAccepted();
  return result;
}

}  // namespace hexmend
