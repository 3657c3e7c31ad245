// Applies the patch records to the working copy, proving each record's old
// bytes before it writes the new ones.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "app/record_batch.h"
#include "patchfile/line_reader.h"
#include "platform/binary_file.h"
#include "platform/console.h"

namespace hexmend {

// Reads the patch file from its fifth line to the end and applies every
// record to `work`, which holds `expectedSize` bytes, in file order as far as
// anyone can see: comment lines are shown up to the first fault, at most a
// batch late, and that fault's message is only returned (empty when every
// record applied). After a fault the copy's bytes are no result: it is to be
// discarded. `scratch`, of at least 25 bytes, holds a group of nearby records'
// bytes; `limits` bounds the records held at once, and tests make it small.
// `recordsRead`, where given, counts the complete records read (a record cut
// short by the end of the text is none).
std::string_view ApplyRecords(Console& console, LineReader& reader, BinaryFile& work,
                              std::int32_t expectedSize, std::span<std::uint8_t> scratch,
                              BatchLimits limits = {}, std::uint64_t* recordsRead = nullptr);

}  // namespace hexmend
