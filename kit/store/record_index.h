// Records read once, forward, through the format's loop, with a note of where
// every segment of them starts, so that they can be read again from the last
// to the first in constant memory whatever their number: how check proves
// that a patch is already applied (reverse keeps its records in a spool).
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

// A sink that hands every call on to `inner` and notes where each segment of
// records starts.
class RecordIndex final : public ForwardingSink {
 public:
  explicit RecordIndex(RecordSink& inner) : ForwardingSink(inner) {}

  bool Accept(const PatchRecord& record) override;

  // Reads the noted records again, the last first, handing each to `visit`
  // until it returns false. False when the patch no longer reads as it did.
  bool VisitBackwards(LineReader& reader, std::int32_t expectedSize,
                      const std::function<bool(const KeptRecord&)>& visit) const;

 private:
  static constexpr std::size_t kSegment = 4096;
  struct Start {
    std::uint64_t position;
    int line;
  };

  std::uint64_t records_ = 0;
  std::vector<Start> starts_;
};

}  // namespace hexmend::kit
