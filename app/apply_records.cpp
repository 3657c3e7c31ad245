#include "app/apply_records.h"

#include <algorithm>

#include "app/checked.h"
#include "patchfile/record_interpreter.h"

namespace hexmend {
namespace {

// The default argument takes the caller's line (GCC and clang).
void Check(Console& console, IoStatus status, unsigned line = __builtin_LINE()) {
  CheckAt(console, status, kRecordsUnit, line);
}

// Proves and writes each record on the working copy: one read of the old
// bytes and one write of the new ones.
class WorkingCopySink final : public RecordSink {
 public:
  WorkingCopySink(Console& console, BinaryFile& work, std::span<std::uint8_t> scratch)
      : console_(console), work_(work), scratch_(scratch) {}

  OldBytes ProveOld(std::int32_t offset, std::span<const std::uint8_t> old) override {
    console_.ActOnPendingBreak();  // between records, even where nothing is shown
    Check(console_, work_.Seek(offset));
    std::uint16_t got = 0;
    Check(console_, work_.ReadBlock(scratch_.first(old.size()), got));
    if (got < old.size()) return OldBytes::Short;
    if (!std::equal(old.begin(), old.end(), scratch_.begin())) return OldBytes::Differ;
    Check(console_, work_.Seek(offset));
    return OldBytes::Match;
  }

  void Accept(const PatchRecord& record) override {
    Check(console_, work_.WriteBlockExact(record.newBytes));
  }

  void Comment(std::string_view text) override { Check(console_, console_.WriteShownLine(text)); }

 private:
  Console& console_;
  BinaryFile& work_;
  const std::span<std::uint8_t> scratch_;
};

}  // namespace

std::string_view ApplyRecords(Console& console, LineReader& reader, BinaryFile& work,
                              std::int32_t expectedSize, std::span<std::uint8_t> scratch) {
  WorkingCopySink sink(console, work, scratch);
  RecordInterpreter records(sink, expectedSize);
  const RecordsRead read = FeedRecords(reader, records);
  Check(console, read.status);
  return read.fault;
}

}  // namespace hexmend
