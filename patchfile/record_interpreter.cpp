#include "patchfile/record_interpreter.h"

#include <optional>

namespace hexmend {
namespace {

constexpr std::size_t kKeywordLength = 4;

// The operand after a keyword, or nothing if the line does not begin with it
// in either case. The operand keeps its case: the hexadecimal parsers read
// both, so this equals upper-casing the whole line first, without the copy.
std::optional<std::string_view> OperandAfter(std::string_view keyword, std::string_view line) {
  if (UpperCaseText(line.substr(0, kKeywordLength)).View() != keyword) return std::nullopt;
  return TrimBlanks(line.substr(kKeywordLength));
}

}  // namespace

RecordsRead FeedRecords(LineReader& reader, RecordInterpreter& records) {
  ShortText line;
  for (;;) {
    bool atEnd = false;
    if (const IoStatus status = reader.AtEnd(atEnd); status.Failed()) return {status, {}};
    if (atEnd) return {kIoOk, {}};
    if (const IoStatus status = reader.ReadLine(line); status.Failed()) return {status, {}};
    if (IsCommentLine(line)) {
      records.TakeComment(line);
      continue;
    }
    if (const std::string_view fault = records.Accept(line); !fault.empty()) return {kIoOk, fault};
  }
}

std::string_view RecordInterpreter::Accept(std::string_view line) {
  ++line_;
  switch (state_) {
    case RecordState::ExpectOffset: return AcceptOffset(line);
    case RecordState::ExpectOld: return AcceptOld(line);
    case RecordState::ExpectNew: return AcceptNew(line);
  }
  return {};
}

std::string_view RecordInterpreter::AcceptOffset(std::string_view line) {
  const std::optional<std::string_view> operand = OperandAfter("OFS:", line);
  if (!operand) return kOffsetMissing;
  const std::int32_t value = HexToLong(*operand);
  if (value == kNoValue || value > expectedSize_) return kWrongOffset;
  record_.line = line_;
  record_.offset = value;
  state_ = RecordState::ExpectOld;
  return {};
}

std::string_view RecordInterpreter::AcceptOld(std::string_view line) {
  const std::optional<std::string_view> operand = OperandAfter("OLD:", line);
  if (!operand) return kOldMissing;
  const std::int16_t count = ParseHexBytes(*operand, oldBytes_);
  if (count <= 0 || static_cast<std::size_t>(count) > kMaxRecordBytes) return kWrongOldBytes;
  record_.oldBytes = std::span(oldBytes_).first(static_cast<std::size_t>(count));
  switch (sink_.ProveOld(record_.offset, record_.oldBytes)) {
    case OldBytes::Short: return kWrongOffset;
    case OldBytes::Differ:
      if (sink_.StopsAtMismatch()) return kBytesDiffer;
      record_.oldMatched = false;
      break;
    case OldBytes::Match: record_.oldMatched = true; break;
  }
  state_ = RecordState::ExpectNew;
  return {};
}

std::string_view RecordInterpreter::AcceptNew(std::string_view line) {
  const std::optional<std::string_view> operand = OperandAfter("NEW:", line);
  if (!operand) return kNewMissing;
  if (ParseHexBytes(*operand, newBytes_) != static_cast<std::int16_t>(record_.oldBytes.size())) {
    return kWrongNewBytes;
  }
  record_.newBytes = std::span(newBytes_).first(record_.oldBytes.size());
  sink_.Accept(record_);
  state_ = RecordState::ExpectOffset;
  return {};
}

}  // namespace hexmend
