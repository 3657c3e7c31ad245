/*
 * Notes where every 4096th record starts during a forward read, then goes through the records
 * backwards by reading one segment at a time forward and visiting it from its end. Only one
 * segment of records is held at once.
 */
#include "kit/store/record_index.h"

#include <algorithm>

namespace hexmend::kit {
namespace {

// Keeps one segment of records, and no more; their bytes were proved in the
// first reading.
class SegmentSink final : public RecordSink {
 public:
  SegmentSink(std::vector<KeptRecord>& records, std::size_t room)
      : records_(records), room_(room) {}
  OldBytes ProveOld(std::uint32_t, std::span<const std::uint8_t>, int) override {
    return OldBytes::Match;
  }
  bool Accept(const PatchRecord& record) override {
    records_.push_back(KeptRecord::From(record));
    // False once the segment is full, so the record that fills it is still kept.
    return records_.size() < room_;
  }

 private:
  std::vector<KeptRecord>& records_;
  const std::size_t room_;
};

}  // namespace

bool RecordIndex::Accept(const PatchRecord& record) {
  // Records 0, 4096 and 8192 are noted; of 10000 records the last segment then holds 1808.
  if (records_++ % kSegment == 0) starts_.push_back({record.position, record.line});
  return ForwardingSink::Accept(record);
}

bool RecordIndex::VisitBackwards(LineReader& reader, std::int32_t expectedSize,
                                 const std::function<bool(const KeptRecord&)>& visit) const {
  std::vector<KeptRecord> segment;
  segment.reserve(kSegment);
  for (auto start = starts_.rbegin(); start != starts_.rend(); ++start) {
    segment.clear();
    SegmentSink sink(segment, kSegment);
    reader.MoveTo(start->position);
    const RecordsOutcome outcome = FeedRecords(reader, sink, expectedSize, start->line);
    if (outcome.end == RecordsEnd::Fault || outcome.end == RecordsEnd::ReadError) return false;
    for (auto record = segment.rbegin(); record != segment.rend(); ++record) {
      // A visitor that stops early also yields true: false is kept for a failed reading.
      if (!visit(*record)) return true;
    }
  }
  return true;
}

}  // namespace hexmend::kit
