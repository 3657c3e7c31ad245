#include "app/apply_records.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/checked.h"
#include "patchfile/fields.h"
#include "patchfile/record_interpreter.h"

namespace hexmend {
namespace {

// The default argument takes the caller's line (GCC and clang).
void Check(Console& console, IoStatus status, unsigned line = __builtin_LINE()) {
  CheckAt(console, status, kRecordsUnit, line);
}

// Proves and writes each record on the working copy. A record close to the
// one before goes through a write-back window over the copy, the copy
// buffer, so a dense patch costs one read and one write a window instead of
// two calls a record; a record far from the one before is read and written
// directly, so a sparse or shuffled patch never pays for a window it does not
// use. Every record sees the bytes the records before it left.
class WorkingCopySink final : public RecordSink {
 public:
  WorkingCopySink(Console& console, BinaryFile& work, std::span<std::uint8_t> buffer)
      : console_(console), work_(work), buffer_(buffer) {}

  OldBytes ProveOld(std::uint32_t offset, std::span<const std::uint8_t> old, int) override {
    console_.ActOnPendingBreak();  // between records, even where nothing is shown
    const std::uint64_t position = offset;
    if (!InWindow(position, old.size()) && NearTheLast(position))
      LoadWindowFor(position, old.size());
    last_ = position;
    if (InWindow(position, old.size())) {
      const auto at = buffer_.subspan(static_cast<std::size_t>(position - start_), old.size());
      return std::equal(old.begin(), old.end(), at.begin()) ? OldBytes::Match : OldBytes::Differ;
    }
    if (Overlaps(position, old.size())) WriteBack();
    Check(console_, work_.Seek(position));
    std::array<std::uint8_t, kMaxRecordBytes> found;
    std::size_t got = 0;
    Check(console_, work_.ReadBlock(std::span(found).first(old.size()), got));
    if (got < old.size()) return OldBytes::Short;
    return std::equal(old.begin(), old.end(), found.begin()) ? OldBytes::Match : OldBytes::Differ;
  }

  bool Accept(const PatchRecord& record) override {
    const std::uint64_t position = record.offset;
    if (InWindow(position, record.newBytes.size())) {
      const auto at = static_cast<std::size_t>(position - start_);
      for (std::size_t i = 0; i < record.newBytes.size(); ++i) {
        if (buffer_[at + i] == record.newBytes[i]) continue;
        buffer_[at + i] = record.newBytes[i];
        changedFrom_ = std::min(changedFrom_, at + i);
        changedTo_ = std::max(changedTo_, at + i + 1);
      }
      return true;
    }
    Check(console_, work_.Seek(position));
    Check(console_, work_.WriteBlockExact(record.newBytes));
    return true;
  }

  bool Comment(std::string_view text) override {
    Check(console_, console_.WriteShownLine(text));
    return true;
  }

  // Puts the window's changes into the copy, also after a fault, so the copy
  // always holds what the records did; a read error stops the run anyway.
  void Settle(RecordsOutcome& outcome) override {
    if (outcome.end != RecordsEnd::ReadError) WriteBack();
  }

 private:
  // How far from the last record one may stand and still share its window.
  static constexpr std::uint64_t kNear = 4096;

  bool InWindow(std::uint64_t position, std::size_t count) const {
    return position >= start_ && position + count <= start_ + length_;
  }
  bool Overlaps(std::uint64_t position, std::size_t count) const {
    return position < start_ + length_ && start_ < position + count;
  }
  bool NearTheLast(std::uint64_t position) const {
    return position + kNear >= last_ && position <= last_ + kNear;
  }

  // A window from the record on, or ending at it when the records go down.
  void LoadWindowFor(std::uint64_t position, std::size_t count) {
    WriteBack();
    const std::uint64_t reach = buffer_.size() - count;
    if (position >= last_) {
      start_ = position;
    } else {
      start_ = position > reach ? position - reach : 0;
    }
    Check(console_, work_.Seek(start_));
    std::size_t got = 0;
    Check(console_, work_.ReadBlock(buffer_, got));
    length_ = got;
  }

  // Writes back only the bytes from the first to the last one the records
  // changed, so the holes of a sparse copy around them stay holes.
  void WriteBack() {
    if (changedFrom_ < changedTo_) {
      Check(console_, work_.Seek(start_ + changedFrom_));
      Check(console_,
            work_.WriteBlockExact(buffer_.subspan(changedFrom_, changedTo_ - changedFrom_)));
    }
    changedFrom_ = SIZE_MAX;
    changedTo_ = 0;
    length_ = 0;
  }

  Console& console_;
  BinaryFile& work_;
  const std::span<std::uint8_t> buffer_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;  // 0: no window
  // The changed bytes of the window, [changedFrom_, changedTo_); none where
  // changedTo_ is not past changedFrom_.
  std::size_t changedFrom_ = SIZE_MAX;
  std::size_t changedTo_ = 0;
  std::uint64_t last_ = 0;  // where the last record began
};

}  // namespace

std::string_view ApplyRecords(Console& console, LineReader& reader, BinaryFile& work,
                              std::int32_t expectedSize, std::span<std::uint8_t> scratch) {
  WorkingCopySink sink(console, work, scratch);
  const RecordsOutcome outcome = FeedRecords(reader, sink, expectedSize);
  Check(console, outcome.status);
  return outcome.fault;
}

}  // namespace hexmend
