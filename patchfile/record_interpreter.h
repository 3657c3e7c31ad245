// The patch records' grammar, one keyword line at a time: the one place that
// reads "OFS:", "OLD:" and "NEW:" lines. Applying, checking and reversing a
// patch all go through it, each with its own RecordSink.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "patchfile/fields.h"
#include "patchfile/line_reader.h"

namespace hexmend {

enum class RecordState : std::uint8_t { ExpectOffset = 0, ExpectOld = 1, ExpectNew = 2 };

enum class OldBytes { Match, Differ, Short };

struct PatchRecord {
  int line = 0;  // of its "OFS:" line
  std::int32_t offset = 0;
  std::span<const std::uint8_t> oldBytes;
  std::span<const std::uint8_t> newBytes;  // as many as oldBytes
  bool oldMatched = true;
};

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Compares `old` with the bytes at the offset, as earlier records left them.
  virtual OldBytes ProveOld(std::int32_t offset, std::span<const std::uint8_t> old) = 0;
  // Whether old bytes that differ end the records, as they do when applying.
  virtual bool StopsAtMismatch() const { return true; }
  // Takes a complete record.
  virtual void Accept(const PatchRecord& record) = 0;
  // Takes a comment line's text, after its "#"; applying shows it.
  virtual void Comment(std::string_view) {}
};

inline constexpr std::string_view kOffsetMissing = "Error in patch file - Ofs: not found!!!";
inline constexpr std::string_view kWrongOffset = "Error in patch file - wrong offset!!!";
inline constexpr std::string_view kOldMissing = "Error in patch file - Old: not found!!!";
inline constexpr std::string_view kWrongOldBytes =
    "Error in patch file - wrong bytes to be replaced!!!";
inline constexpr std::string_view kBytesDiffer = "Bytes not match!!!";
inline constexpr std::string_view kNewMissing = "Error in patch file - New: not found!!!";
inline constexpr std::string_view kWrongNewBytes =
    "Error in patch file - wrong bytes to replace!!!";

// Whether a line from the fifth on is a comment, shown rather than read.
inline bool IsCommentLine(std::string_view line) { return !line.empty() && line.front() == '#'; }

class RecordInterpreter;

struct RecordsRead {
  IoStatus status;         // nonzero: the patch file could not be read on
  std::string_view fault;  // the first fault in the records, or empty
};

// Feeds the patch file's lines from the reader's position to its end through
// the interpreter.
RecordsRead FeedRecords(LineReader& reader, RecordInterpreter& records);

class RecordInterpreter {
 public:
  // `expectedSize` is the target's length; `firstLine` the number of the
  // first line it will be given.
  RecordInterpreter(RecordSink& sink, std::int32_t expectedSize, int firstLine = 5)
      : sink_(sink), expectedSize_(expectedSize), line_(firstLine - 1) {}

  // Counts a comment line and hands its text, after the "#", to the sink.
  void TakeComment(std::string_view line) {
    ++line_;
    sink_.Comment(line.substr(1));
  }
  // Acts on one keyword line; a fault's message, or empty.
  std::string_view Accept(std::string_view line);
  // The number of the last line given.
  int Line() const { return line_; }
  // Whether the next keyword line must begin a record.
  bool AwaitsOffset() const { return state_ == RecordState::ExpectOffset; }

 private:
  std::string_view AcceptOffset(std::string_view line);
  std::string_view AcceptOld(std::string_view line);
  std::string_view AcceptNew(std::string_view line);

  RecordSink& sink_;
  const std::int32_t expectedSize_;
  int line_;
  RecordState state_ = RecordState::ExpectOffset;
  PatchRecord record_;
  std::array<std::uint8_t, kMaxRecordBytes> oldBytes_{};
  std::array<std::uint8_t, kMaxRecordBytes> newBytes_{};
};

}  // namespace hexmend
