// Applies the patch records to the working copy, proving each record's old
// bytes before it writes the new ones.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "patchfile/line_reader.h"
#include "platform/binary_file.h"
#include "platform/console.h"

namespace hexmend {

// Reads the patch file from its fifth line to the end and applies every
// record to `work`, which holds `expectedSize` bytes. Comment lines are shown
// as they come; a fault stops at once and its message is only returned (empty
// when every record applied). `scratch` holds at least 25 bytes.
std::string_view ApplyRecords(Console& console, LineReader& reader, BinaryFile& work,
                              std::int32_t expectedSize, std::span<std::uint8_t> scratch);

}  // namespace hexmend
