// Records read once, forward, through the format's loop, with a note of where
// each segment of 4096 of them starts, so that they can be read again from
// the last to the first holding one segment at a time: how check proves that
// a patch of chained records is already applied.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "patchfile/fields.h"
#include "patchfile/line_reader.h"
#include "patchfile/record_interpreter.h"

namespace hexmend::kit {

struct StoredRecord {
  std::uint32_t offset = 0;
  int line = 0;  // of its "OFS:" line
  std::size_t count = 0;
  std::array<std::uint8_t, kMaxRecordBytes> oldBytes{};
  std::array<std::uint8_t, kMaxRecordBytes> newBytes{};

  std::span<const std::uint8_t> Old() const { return std::span(oldBytes).first(count); }
  std::span<const std::uint8_t> New() const { return std::span(newBytes).first(count); }
};

// A sink that hands every call on to `inner` and notes where each segment of
// records starts.
class RecordIndex final : public RecordSink {
 public:
  explicit RecordIndex(RecordSink& inner) : inner_(inner) {}

  OldBytes ProveOld(std::uint32_t offset, std::span<const std::uint8_t> old, int line) override {
    return inner_.ProveOld(offset, old, line);
  }
  bool StopsAtMismatch() const override { return inner_.StopsAtMismatch(); }
  bool Accept(const PatchRecord& record) override;
  bool WantsLines() const override { return inner_.WantsLines(); }
  void Read(int line, std::string_view text) override { inner_.Read(line, text); }
  bool Comment(std::string_view text) override { return inner_.Comment(text); }
  void Settle(RecordsOutcome& outcome) override { inner_.Settle(outcome); }

  // Reads the noted records again, the last first, handing each to `visit`
  // until it returns false. False when the patch no longer reads as it did.
  bool VisitBackwards(LineReader& reader, std::int32_t expectedSize,
                      const std::function<bool(const StoredRecord&)>& visit) const;

 private:
  static constexpr std::size_t kSegment = 4096;
  struct Start {
    std::uint64_t position;
    int line;
  };

  RecordSink& inner_;
  std::uint64_t records_ = 0;
  std::vector<Start> starts_;
};

}  // namespace hexmend::kit
