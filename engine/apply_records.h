// Applies the patch records to the working copy, proving each record's old
// bytes before it writes the new ones.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/apply_front.h"
#include "engine/apply_outcome.h"
#include "engine/record_batch.h"
#include "patchfile/line_reader.h"
#include "platform/binary_file.h"

namespace hexmend {

struct RecordsResult {
  // The first fault in file order; its message is empty when every record
  // applied.
  RecordRefusal refusal;
  // A failed call ends the records where it failed, comments shown up to it.
  FailedCall failed;
  // The complete records read (a record cut short by the end of the text is
  // none).
  std::uint64_t recordsRead = 0;
};

// Reads the patch file from its fifth line to the end and applies every
// record to `work`, which holds `expectedSize` bytes, in file order as far as
// anyone can see: comment lines are shown up to the first fault, at most a
// batch late, and that fault is only returned. After a fault or a failed call
// the copy's bytes are no result: it is to be discarded. `scratch`, of at
// least 25 bytes, holds a group of nearby records' bytes; `limits` bounds the
// records held at once, and tests make it small.
RecordsResult ApplyRecords(ApplyFront& front, LineReader& reader, BinaryFile& work,
                           std::int32_t expectedSize, std::span<std::uint8_t> scratch,
                           BatchLimits limits = {});

}  // namespace hexmend
