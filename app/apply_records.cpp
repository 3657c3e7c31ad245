#include "app/apply_records.h"

#include <algorithm>
#include <array>
#include <optional>

#include "app/checked.h"
#include "patchfile/fields.h"

namespace hexmend {
namespace {

constexpr std::string_view kOffsetMissing = "Error in patch file - Ofs: not found!!!";
constexpr std::string_view kWrongOffset = "Error in patch file - wrong offset!!!";
constexpr std::string_view kOldMissing = "Error in patch file - Old: not found!!!";
constexpr std::string_view kWrongOldBytes = "Error in patch file - wrong bytes to be replaced!!!";
constexpr std::string_view kBytesDiffer = "Bytes not match!!!";
constexpr std::string_view kNewMissing = "Error in patch file - New: not found!!!";
constexpr std::string_view kWrongNewBytes = "Error in patch file - wrong bytes to replace!!!";

constexpr std::size_t kKeywordLength = 4;

bool IsComment(std::string_view line) { return !line.empty() && line.front() == '#'; }

// The operand after a keyword, or nothing if the line does not begin with it
// in either case. The operand keeps its case: the hexadecimal parsers read
// both, so this equals upper-casing the whole line first, without the copy.
std::optional<std::string_view> OperandAfter(std::string_view keyword, std::string_view line) {
  if (UpperCaseText(line.substr(0, kKeywordLength)).View() != keyword) return std::nullopt;
  return TrimBlanks(line.substr(kKeywordLength));
}

// One record's progress through its three lines.
class RecordApplier {
 public:
  RecordApplier(Console& console, BinaryFile& work, std::int32_t expectedSize,
                std::span<std::uint8_t> scratch)
      : console_(console), work_(work), expectedSize_(expectedSize), scratch_(scratch) {}

  // Acts on one keyword line; a fault's message, or empty.
  std::string_view Accept(std::string_view line) {
    switch (state_) {
      case RecordState::ExpectOffset: return AcceptOffset(line);
      case RecordState::ExpectOld: return AcceptOld(line);
      case RecordState::ExpectNew: return AcceptNew(line);
    }
    return {};
  }

 private:
  std::string_view AcceptOffset(std::string_view line) {
    const std::optional<std::string_view> operand = OperandAfter("OFS:", line);
    if (!operand) return kOffsetMissing;
    const std::int32_t value = HexToLong(*operand);
    if (value == kNoValue || value > expectedSize_) return kWrongOffset;
    offset_ = value;
    Check(console_, work_.Seek(offset_));
    state_ = RecordState::ExpectOld;
    return {};
  }

  std::string_view AcceptOld(std::string_view line) {
    const std::optional<std::string_view> operand = OperandAfter("OLD:", line);
    if (!operand) return kOldMissing;
    oldCount_ = ParseHexBytes(*operand, oldBytes_);
    if (oldCount_ <= 0 || static_cast<std::size_t>(oldCount_) > kMaxRecordBytes) {
      return kWrongOldBytes;
    }
    const auto count = static_cast<std::size_t>(oldCount_);
    std::uint16_t got = 0;
    Check(console_, work_.ReadBlock(scratch_.first(count), got));
    if (got < count) return kWrongOffset;
    if (!std::equal(oldBytes_.begin(), oldBytes_.begin() + oldCount_, scratch_.begin())) {
      return kBytesDiffer;
    }
    Check(console_, work_.Seek(offset_));
    state_ = RecordState::ExpectNew;
    return {};
  }

  std::string_view AcceptNew(std::string_view line) {
    const std::optional<std::string_view> operand = OperandAfter("NEW:", line);
    if (!operand) return kNewMissing;
    if (ParseHexBytes(*operand, newBytes_) != oldCount_) return kWrongNewBytes;
    Check(console_,
          work_.WriteBlockExact(std::span(newBytes_).first(static_cast<std::size_t>(oldCount_))));
    state_ = RecordState::ExpectOffset;
    return {};
  }

  Console& console_;
  BinaryFile& work_;
  const std::int32_t expectedSize_;
  const std::span<std::uint8_t> scratch_;
  RecordState state_ = RecordState::ExpectOffset;
  std::int32_t offset_ = 0;
  std::array<std::uint8_t, kMaxRecordBytes> oldBytes_{};
  std::int16_t oldCount_ = 0;
  std::array<std::uint8_t, kMaxRecordBytes> newBytes_{};
};

}  // namespace

RecordsOutcome ApplyRecords(Console& console, LineReader& reader, BinaryFile& work,
                            std::int32_t expectedSize, std::span<std::uint8_t> scratch) {
  RecordApplier records(console, work, expectedSize, scratch);
  ShortText line;
  for (;;) {
    bool atEnd = false;
    Check(console, reader.AtEnd(atEnd));
    if (atEnd) return {RecordsOutcome::Completed, {}};
    Check(console, reader.ReadLine(line));
    if (IsComment(line)) {
      Check(console, console.WriteShownLine(line.View().substr(1)));
      continue;
    }
    const std::string_view fault = records.Accept(line);
    if (!fault.empty()) return {RecordsOutcome::Failed, fault};
  }
}

}  // namespace hexmend
