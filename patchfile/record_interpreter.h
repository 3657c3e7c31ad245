// The patch records' grammar and the one loop that frames them: the only
// place that reads "OFS:", "OLD:" and "NEW:" lines. Applying, checking,
// reversing, relocating and showing a patch are sinks of that loop.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "patchfile/fields.h"
#include "patchfile/line_reader.h"

namespace hexmend {

enum class RecordState : std::uint8_t { ExpectOffset = 0, ExpectOld = 1, ExpectNew = 2 };

enum class OldBytes { Match, Differ, Short };

struct PatchRecord {
  int line = 0;                // of its "OFS:" line
  std::uint64_t position = 0;  // of its "OFS:" line in the patch file, for LineReader::MoveTo
  std::uint32_t offset = 0;
  std::span<const std::uint8_t> oldBytes;
  std::span<const std::uint8_t> newBytes;  // as many as oldBytes
  bool oldMatched = true;
};

// A record as the sinks that keep records keep it: its offset, its OFS
// line and where that line starts, and its bytes, copied out of the loop's.
struct KeptRecord {
  std::uint32_t offset = 0;
  int line = 0;
  std::uint64_t position = 0;  // of its OFS line in the patch
  std::uint8_t count = 0;
  std::array<std::uint8_t, kMaxRecordBytes> before{};
  std::array<std::uint8_t, kMaxRecordBytes> after{};

  static KeptRecord From(const PatchRecord& record);
  std::uint64_t End() const { return std::uint64_t{offset} + count; }
  std::span<const std::uint8_t> Old() const { return std::span(before).first(count); }
  std::span<const std::uint8_t> New() const { return std::span(after).first(count); }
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

enum class RecordsEnd {
  PatchEnd,   // the end of the text: every record read
  Fault,      // a record broke the grammar or its old bytes
  ReadError,  // the patch file could not be read on
  Stopped,    // the sink asked to stop
};

struct RecordsOutcome {
  RecordsEnd end = RecordsEnd::PatchEnd;
  std::string_view fault;  // Fault: the format's message
  IoStatus status;         // ReadError: the failed read's status
  // Fault: the faulty line; ReadError: the line that could not be read; else
  // the last line read.
  int line = 0;
};

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Compares `old`, from the `line`th line, with the bytes at the offset, as
  // earlier records left them.
  virtual OldBytes ProveOld(std::uint32_t offset, std::span<const std::uint8_t> old, int line) = 0;
  // Whether old bytes that differ end the records, as they do when applying.
  virtual bool StopsAtMismatch() const { return true; }
  // Takes a complete record; false ends the loop after it.
  virtual bool Accept(const PatchRecord& record) = 0;
  // Sees every line the loop reads, the `line`th, as it stands, before the
  // loop acts on it; only where WantsLines says so, asked once a loop, so
  // the sinks that do not look pay nothing a line.
  virtual bool WantsLines() const { return false; }
  virtual void Read(int /*line*/, std::string_view /*text*/) {}
  // Takes a comment line's text, after its "#"; applying shows it. False ends
  // the loop at it.
  virtual bool Comment(std::string_view) { return true; }
  // Told how the loop ended, before the outcome is final: settles what the
  // sink still holds, and may put an earlier record's fault and line in place
  // of the loop's.
  virtual void Settle(RecordsOutcome&) {}
};

// The operand after a record's four-character keyword ("OFS:", "OLD:",
// "NEW:"), blanks around it trimmed, or nothing if the line does not begin
// with it in either case. The operand keeps its case: the hexadecimal
// parsers read both, so this equals upper-casing the whole line first.
std::optional<std::string_view> OperandAfter(std::string_view keyword, std::string_view line);

// A sink that proves old bytes only against the target's size, all that is
// known of a target the sink does not read.
class SizeProvedSink : public RecordSink {
 public:
  explicit SizeProvedSink(std::uint64_t size) : size_(size) {}
  OldBytes ProveOld(std::uint32_t offset, std::span<const std::uint8_t> old, int) override {
    return std::uint64_t{offset} + old.size() <= size_ ? OldBytes::Match : OldBytes::Short;
  }

 private:
  const std::uint64_t size_;
};

// A sink that hands every call on to `inner`: a sink that adds to some calls
// derives from it and overrides only those, calling on.
class ForwardingSink : public RecordSink {
 public:
  explicit ForwardingSink(RecordSink& inner) : inner_(inner) {}
  OldBytes ProveOld(std::uint32_t offset, std::span<const std::uint8_t> old, int line) override {
    return inner_.ProveOld(offset, old, line);
  }
  bool StopsAtMismatch() const override { return inner_.StopsAtMismatch(); }
  bool Accept(const PatchRecord& record) override { return inner_.Accept(record); }
  bool WantsLines() const override { return inner_.WantsLines(); }
  void Read(int line, std::string_view text) override { inner_.Read(line, text); }
  bool Comment(std::string_view text) override { return inner_.Comment(text); }
  void Settle(RecordsOutcome& outcome) override { inner_.Settle(outcome); }

 private:
  RecordSink& inner_;
};

// Frames the records from the reader's position (line `firstLine`) to the end
// of the text, for a target of `expectedSize` bytes, through the sink.
RecordsOutcome FeedRecords(LineReader& reader, RecordSink& sink, std::int32_t expectedSize,
                           int firstLine = 5);

}  // namespace hexmend
