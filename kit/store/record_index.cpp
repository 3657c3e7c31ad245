/*
 * Passes records through to an inner sink while noting the position and line of every 4096th, then
 * replays the patch from those notes, the last segment first. Each segment is read forward into
 * memory and visited in reverse. So 10000 records leave starts at records 0, 4096 and 8192, and
 * the backward pass holds at most 4096 records at once.
 */
#include "kit/store/record_index.h"

#include <algorithm>

namespace hexmend::kit {
namespace {

// Keeps one segment of records, and no more; their bytes were proved in the
// first reading.
class SegmentSink final : public RecordSink {
 public:
  SegmentSink(std::vector<StoredRecord>& records, std::size_t room)
      : records_(records), room_(room) {}
  OldBytes ProveOld(std::uint32_t, std::span<const std::uint8_t>, int) override {
    return OldBytes::Match;
  }
  bool Accept(const PatchRecord& record) override {
    StoredRecord& stored = records_.emplace_back();
    stored.offset = record.offset;
    stored.line = record.line;
    stored.count = record.oldBytes.size();
    std::copy(record.oldBytes.begin(), record.oldBytes.end(), stored.oldBytes.begin());
    std::copy(record.newBytes.begin(), record.newBytes.end(), stored.newBytes.begin());
    // The record that fills the segment is kept and then answered with false, so that the loop
    // stops before the records of the segment visited earlier.
    return records_.size() < room_;
  }

 private:
  std::vector<StoredRecord>& records_;
  const std::size_t room_;
};

}  // namespace

bool RecordIndex::Accept(const PatchRecord& record) {
  if (records_++ % kSegment == 0) starts_.push_back({record.position, record.line});
  return inner_.Accept(record);
}

bool RecordIndex::VisitBackwards(LineReader& reader, std::int32_t expectedSize,
                                 const std::function<bool(const StoredRecord&)>& visit) const {
  std::vector<StoredRecord> segment;
  segment.reserve(kSegment);
  for (auto start = starts_.rbegin(); start != starts_.rend(); ++start) {
    segment.clear();
    SegmentSink sink(segment, kSegment);
    reader.MoveTo(start->position);
    const RecordsOutcome outcome = FeedRecords(reader, sink, expectedSize, start->line);
    // A stop asked for by the full sink is an expected end here; only a fault or a failed read
    // ends the visit as a failure.
    if (outcome.end == RecordsEnd::Fault || outcome.end == RecordsEnd::ReadError) return false;
    for (auto record = segment.rbegin(); record != segment.rend(); ++record) {
      if (!visit(*record)) return true;
    }
  }
  return true;
}

}  // namespace hexmend::kit
