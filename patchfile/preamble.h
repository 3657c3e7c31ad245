// A patch's preamble as the kit reads it: the four header lines, then the
// sum lines where they stand, which belong to the header and are never the
// first record's comments; and where the records start.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "patchfile/header.h"
#include "patchfile/line_reader.h"
#include "patchfile/sum_lines.h"

namespace hexmend {

struct Preamble {
  PatchHeader header;
  std::optional<PatchSums> sums;
  SumLinePositions sumsAt{};
  int sumsLookalike = 0;      // unsealed: the first of lines 5-7 that looks like a sum line, or 0
  std::uint64_t line5At = 0;  // where line 5 starts
  int FirstRecordLine() const { return hexmend::FirstRecordLine(sums); }
  // Line 4's size, or 0 where it gives none.
  std::uint64_t Size() const {
    return header.size < 0 ? 0 : static_cast<std::uint64_t>(header.size);
  }
};

struct PreambleRead {
  std::string_view headerFault;  // in hexmend's words, or empty
  bool sumsUnreadable = false;   // lines 5 to 7 could not be read
};

// Reads the header and, after it, any sum lines; the reader then stands
// where the records start.
PreambleRead ReadPreamble(LineReader& reader, Preamble& preamble);

}  // namespace hexmend
