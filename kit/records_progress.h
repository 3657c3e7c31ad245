// A sink that hands every call on and tells the progress through the patch
// now and then, by where the reader stands.
#pragma once

#include "kit/progress.h"
#include "patchfile/line_reader.h"
#include "patchfile/record_interpreter.h"

namespace hexmend::kit {

class RecordsProgress final : public RecordSink {
 public:
  // `total`: the patch's size, 0 where unknown.
  RecordsProgress(RecordSink& inner, const LineReader& reader, std::uint64_t total,
                  Progress& progress)
      : inner_(inner), reader_(reader), total_(total), progress_(progress) {}

  OldBytes ProveOld(std::uint32_t offset, std::span<const std::uint8_t> old, int line) override {
    return inner_.ProveOld(offset, old, line);
  }
  bool StopsAtMismatch() const override { return inner_.StopsAtMismatch(); }
  bool Accept(const PatchRecord& record) override {
    if (++records_ % 4096 == 0) progress_.Advance(reader_.Position(), total_);
    return inner_.Accept(record);
  }
  bool WantsLines() const override { return inner_.WantsLines(); }
  void Read(int line, std::string_view text) override { inner_.Read(line, text); }
  bool Comment(std::string_view text) override { return inner_.Comment(text); }
  void Settle(RecordsOutcome& outcome) override { inner_.Settle(outcome); }

 private:
  RecordSink& inner_;
  const LineReader& reader_;
  const std::uint64_t total_;
  Progress& progress_;
  std::uint64_t records_ = 0;
};

}  // namespace hexmend::kit
