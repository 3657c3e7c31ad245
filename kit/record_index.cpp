/*
 * Lets a patch's records be visited last to first without holding them all in memory. Feed reads
 * forward, passes each record to the caller's sink and notes where every segment of kSegment
 * records begins. VisitBackwards then takes those starts in reverse, rereads one segment at a time
 * and visits its records from the back. It depends on Feed having filled `starts_` from the same
 * patch.
 */
#include "kit/record_index.h"

#include <algorithm>

namespace hexmend::kit {
namespace {

// Counts the records the interpreter completes, for the segments' starts.
class CountingSink final : public RecordSink {
 public:
  explicit CountingSink(RecordSink& inner) : inner_(inner) {}
  OldBytes ProveOld(std::int32_t offset, std::span<const std::uint8_t> old) override {
    return inner_.ProveOld(offset, old);
  }
  bool StopsAtMismatch() const override { return inner_.StopsAtMismatch(); }
  void Accept(const PatchRecord& record) override {
    inner_.Accept(record);
    ++count_;
  }
  void Comment(std::string_view text) override { inner_.Comment(text); }
  std::uint64_t Count() const { return count_; }

 private:
  RecordSink& inner_;
  std::uint64_t count_ = 0;
};

// Keeps one segment of records; their bytes were proved in the first reading.
class SegmentSink final : public RecordSink {
 public:
  explicit SegmentSink(std::vector<StoredRecord>& records) : records_(records) {}
  OldBytes ProveOld(std::int32_t, std::span<const std::uint8_t>) override {
    return OldBytes::Match;
  }
  void Accept(const PatchRecord& record) override {
    StoredRecord& stored = records_.emplace_back();
    stored.offset = static_cast<std::uint32_t>(record.offset);
    stored.line = record.line;
    stored.count = record.oldBytes.size();
    std::copy(record.oldBytes.begin(), record.oldBytes.end(), stored.oldBytes.begin());
    std::copy(record.newBytes.begin(), record.newBytes.end(), stored.newBytes.begin());
  }

 private:
  std::vector<StoredRecord>& records_;
};

}  // namespace

RecordsRead RecordIndex::Feed(LineReader& reader, RecordSink& sink, std::int32_t expectedSize,
                              int& line) {
  CountingSink counting(sink);
  RecordInterpreter records(counting, expectedSize);
  ShortText text;
  Start candidate{0, 0};
  for (;;) {
    // Set on each round, so a failed read or the end reports the last line the interpreter took; a
    // fault sets it again below.
    line = records.Line();
    bool atEnd = false;
    if (const IoStatus status = reader.AtEnd(atEnd); status.Failed()) return {status, {}};
    if (atEnd) break;
    const std::uint64_t position = reader.Position();
    if (const IoStatus status = reader.ReadLine(text); status.Failed()) return {status, {}};
    if (IsCommentLine(text)) {
      records.TakeComment(text);
      continue;
    }
    // A record is known to be complete only some lines later, so its start is remembered here.
    // `position` was taken before ReadLine and so points at the start of this line.
    if (records.AwaitsOffset()) candidate = {position, records.Line() + 1};
    const std::uint64_t before = counting.Count();
    if (const std::string_view fault = records.Accept(text); !fault.empty()) {
      line = records.Line();
      return {kIoOk, fault};
    }
    // Records 0, kSegment, 2 * kSegment and so on open a segment. Testing that the count grew
    // keeps a record's earlier lines, or one left unfinished, from adding a start.
    if (counting.Count() > before && before % kSegment == 0) starts_.push_back(candidate);
  }
  return {kIoOk, {}};
}

// False means the patch could not be read again; a `visit` that returns false ends the walk early,
// but the result is still true.
bool RecordIndex::VisitBackwards(LineReader& reader, std::int32_t expectedSize,
                                 const std::function<bool(const StoredRecord&)>& visit) const {
  std::vector<StoredRecord> segment;
  segment.reserve(kSegment);
  for (auto start = starts_.rbegin(); start != starts_.rend(); ++start) {
    segment.clear();
    SegmentSink sink(segment);
    RecordInterpreter records(sink, expectedSize, start->line);
    reader.MoveTo(start->position);
    ShortText text;
    // With kSegment + 5 records there are two starts: the second is read first and stops at the
    // file's end with 5 records, the first stops here when full.
    while (segment.size() < kSegment) {
      bool atEnd = false;
      if (reader.AtEnd(atEnd).Failed()) return false;
      if (atEnd) break;
      if (reader.ReadLine(text).Failed()) return false;
      if (IsCommentLine(text)) {
        records.TakeComment(text);
        continue;
      }
      if (!records.Accept(text).empty()) return false;
    }
    for (auto record = segment.rbegin(); record != segment.rend(); ++record) {
      if (!visit(*record)) return true;
    }
  }
  return true;
}

}  // namespace hexmend::kit
