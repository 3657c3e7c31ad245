/*
 * Turns the lines of a patch into records and hands them to a sink. FrameRecords reads the lines,
 * gives comments straight to the sink and passes the rest to a RecordInterpreter, which goes from
 * offset to old bytes to new bytes and back to offset once a record is complete. The record and
 * its byte arrays are reused, so the spans a sink receives hold only until the next record is
 * read; KeptRecord::From copies the bytes out. However the loop ends, FeedRecords lets the sink
 * settle the outcome before returning it.
 */
#include "patchfile/record_interpreter.h"

#include <algorithm>
#include <array>
#include <optional>

#include "patchfile/fields.h"

namespace hexmend {
namespace {

constexpr std::size_t kKeywordLength = 4;

// Whether a line from the fifth on is a comment, shown rather than read.
bool IsCommentLine(std::string_view line) { return !line.empty() && line.front() == '#'; }

// The grammar, one keyword line at a time.
class RecordInterpreter {
 public:
  RecordInterpreter(RecordSink& sink, std::int32_t expectedSize)
      : sink_(sink), expectedSize_(expectedSize) {}

  // Acts on one keyword line, the `line`th, that starts at `position`; a
  // fault's message, or empty. `stop` is set when the line completed a record
  // after which the sink wants no more.
  std::string_view Accept(std::string_view text, int line, std::uint64_t position, bool& stop) {
    switch (state_) {
      case RecordState::ExpectOffset: return AcceptOffset(text, line, position);
      case RecordState::ExpectOld: return AcceptOld(text, line);
      case RecordState::ExpectNew: return AcceptNew(text, stop);
    }
    return {};
  }

 private:
  std::string_view AcceptOffset(std::string_view text, int line, std::uint64_t position) {
    const std::optional<std::string_view> operand = OperandAfter("OFS:", text);
    if (!operand) return kOffsetMissing;
    // Compared as signed numbers: an offset with its top bit set passes here
    // and lies beyond the end of any target, where its old bytes cannot be.
    const std::int32_t value = HexToLong(*operand);
    // An offset equal to the size still passes: for a target of 16 bytes, 10 goes on to the old
    // bytes and 11 stops here.
    if (value == kNoValue || value > expectedSize_) return kWrongOffset;
    record_.line = line;
    record_.position = position;
    record_.offset = static_cast<std::uint32_t>(value);
    state_ = RecordState::ExpectOld;
    return {};
  }

  std::string_view AcceptOld(std::string_view text, int line) {
    const std::optional<std::string_view> operand = OperandAfter("OLD:", text);
    if (!operand) return kOldMissing;
    const std::int16_t count = ParseHexBytes(*operand, oldBytes_);
    if (count <= 0 || static_cast<std::size_t>(count) > kMaxRecordBytes) return kWrongOldBytes;
    // The count is now between 1 and kMaxRecordBytes, so the span stays inside the array.
    record_.oldBytes = std::span(oldBytes_).first(static_cast<std::size_t>(count));
    // Short is a fault for every sink. Differ is one only for a sink that stops at mismatches;
    // another gets the record with oldMatched false.
    switch (sink_.ProveOld(record_.offset, record_.oldBytes, line)) {
      case OldBytes::Short: return kWrongOffset;
      case OldBytes::Differ:
        if (sink_.StopsAtMismatch()) return kBytesDiffer;
        record_.oldMatched = false;
        break;
      // Set on a match too, because record_ is reused and may still hold false from an earlier
      // record.
      case OldBytes::Match: record_.oldMatched = true; break;
    }
    state_ = RecordState::ExpectNew;
    return {};
  }

  std::string_view AcceptNew(std::string_view text, bool& stop) {
    const std::optional<std::string_view> operand = OperandAfter("NEW:", text);
    if (!operand) return kNewMissing;
    // Equal counts keep a replacement from moving the bytes after it. As there is at least one old
    // byte, a result of zero or less cannot pass.
    if (ParseHexBytes(*operand, newBytes_) != static_cast<std::int16_t>(record_.oldBytes.size()))
      return kWrongNewBytes;
    record_.newBytes = std::span(newBytes_).first(record_.oldBytes.size());
    // A sink that wants no more is not a fault: the message stays empty and the loop learns of it
    // through `stop`.
    stop = !sink_.Accept(record_);
    state_ = RecordState::ExpectOffset;
    return {};
  }

  RecordSink& sink_;
  const std::int32_t expectedSize_;
  RecordState state_ = RecordState::ExpectOffset;
  PatchRecord record_;
  std::array<std::uint8_t, kMaxRecordBytes> oldBytes_{};
  std::array<std::uint8_t, kMaxRecordBytes> newBytes_{};
};

RecordsOutcome Ended(RecordsEnd end, int line, std::string_view fault = {},
                     IoStatus status = kIoOk) {
  return {end, fault, status, line};
}

RecordsOutcome FrameRecords(LineReader& reader, RecordSink& sink, std::int32_t expectedSize,
                            int firstLine) {
  RecordInterpreter records(sink, expectedSize);
  const bool shown = sink.WantsLines();
  ShortText text;
  for (int line = firstLine;; ++line) {
    bool atEnd = false;
    if (const IoStatus status = reader.AtEnd(atEnd); status.Failed())
      return Ended(RecordsEnd::ReadError, line, {}, status);
    // No line was read under this number, so the last one is the line before: a patch without
    // records gives 4 when it starts at 5. A record cut short ends here as well, without a fault
    // and without reaching the sink.
    if (atEnd) return Ended(RecordsEnd::PatchEnd, line - 1);
    // Taken before ReadLine moves the reader on, so that it is the start of this line.
    const std::uint64_t position = reader.Position();
    if (const IoStatus status = reader.ReadLine(text); status.Failed())
      return Ended(RecordsEnd::ReadError, line, {}, status);
    if (shown) sink.Read(line, text);
    // Comments bypass the interpreter, so one may stand between the lines of a record without
    // disturbing its state. It still counts in the numbering.
    if (IsCommentLine(text)) {
      if (!sink.Comment(text.View().substr(1))) return Ended(RecordsEnd::Stopped, line);
      continue;
    }
    bool stop = false;
    if (const std::string_view fault = records.Accept(text, line, position, stop); !fault.empty())
      return Ended(RecordsEnd::Fault, line, fault);
    if (stop) return Ended(RecordsEnd::Stopped, line);
  }
}

}  // namespace

// The keyword must be four characters in upper case, since only the line's letters are folded:
// "ofs:a" gives "a". A bare "OFS:" gives an empty operand, which is not the same as nothing.
std::optional<std::string_view> OperandAfter(std::string_view keyword, std::string_view line) {
  if (line.size() < kKeywordLength) return std::nullopt;
  for (std::size_t i = 0; i < kKeywordLength; ++i) {
    const char c = line[i];
    // As UpperCaseText does, a character at a time, without the copy.
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) != keyword[i]) return std::nullopt;
  }
  return TrimBlanks(line.substr(kKeywordLength));
}

// One count serves both arrays, so this relies on the record having as many new bytes as old ones.
KeptRecord KeptRecord::From(const PatchRecord& record) {
  KeptRecord kept;
  kept.offset = record.offset;
  kept.line = record.line;
  kept.position = record.position;
  kept.count = static_cast<std::uint8_t>(record.oldBytes.size());
  std::copy(record.oldBytes.begin(), record.oldBytes.end(), kept.before.begin());
  std::copy(record.newBytes.begin(), record.newBytes.end(), kept.after.begin());
  return kept;
}

RecordsOutcome FeedRecords(LineReader& reader, RecordSink& sink, std::int32_t expectedSize,
                           int firstLine) {
  RecordsOutcome outcome = FrameRecords(reader, sink, expectedSize, firstLine);
  sink.Settle(outcome);
  return outcome;
}

}  // namespace hexmend
