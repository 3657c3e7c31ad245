// A sink that hands every call on and tells the progress through the patch
// now and then, by where the reader stands.
#pragma once

#include "kit/progress.h"
#include "patchfile/line_reader.h"
#include "patchfile/record_interpreter.h"

namespace hexmend::kit {

class RecordsProgress final : public ForwardingSink {
 public:
  // `total`: the patch's size, 0 where unknown.
  RecordsProgress(RecordSink& inner, const LineReader& reader, std::uint64_t total,
                  Progress& progress)
      : ForwardingSink(inner), reader_(reader), total_(total), progress_(progress) {}

  bool Accept(const PatchRecord& record) override {
    if (++records_ % 4096 == 0) progress_.Advance(reader_.Position(), total_);
    return ForwardingSink::Accept(record);
  }

 private:
  const LineReader& reader_;
  const std::uint64_t total_;
  Progress& progress_;
  std::uint64_t records_ = 0;
};

}  // namespace hexmend::kit
