// Applies the patch records to the working copy, proving each record's old
// bytes before it writes the new ones.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/binary_file.h"
#include "platform/console.h"
#include "platform/line_reader.h"

namespace hexmend {

struct RecordsOutcome {
  enum Kind { Completed, Failed };
  Kind kind = Completed;
  std::string_view message;  // the fault, for Failed; not yet written
};

// Reads the patch file from its fifth line to the end and applies every
// record to `work`, which holds `expectedSize` bytes. Comment lines are shown
// as they come; a fault stops at once and is only returned. `scratch` holds
// at least 25 bytes.
RecordsOutcome ApplyRecords(Console& console, LineReader& reader, BinaryFile& work,
                            std::int32_t expectedSize, std::span<std::uint8_t> scratch);

}  // namespace hexmend
