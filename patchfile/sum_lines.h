// The three comment lines that seal a patch, right after line 4: the SHA-256
// of the whole target before and after, and the number of records. hexmend
// tests them and shows them like any comment; the kit reads them with the
// same rule. Only lines 5, 6 and 7, all three of these forms, are sum lines;
// written exactly so:
//   #sha256 before: <64 hexadecimal digits>
//   #sha256 after: <64 hexadecimal digits>
//   #records: <decimal digits>
// and read with any blanks (spaces or tabs) after the "#", around the colon
// and at the end, one or more between "sha256" and its word, the key and the
// digits in either case and the count with leading zeros. A line longer than
// the line reader keeps is no sum line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "patchfile/line_reader.h"
#include "platform/sha256.h"

namespace hexmend {

struct PatchSums {
  Sha256Sum before{};
  Sha256Sum after{};
  std::uint64_t records = 0;
};

// The three lines' texts, without line ends.
std::array<std::string, 3> SumLines(const PatchSums& sums);
// The three lines, each with its CR LF.
std::string SumLinesText(const PatchSums& sums);

// The line the records start at: 8 after sum lines, else 5.
inline int FirstRecordLine(const std::optional<PatchSums>& sums) { return sums ? 8 : 5; }

// Where lines 5, 6 and 7 start in the patch file.
using SumLinePositions = std::array<std::uint64_t, 3>;

// Whether the three lines from the reader's position on (lines 5, 6 and 7)
// are the sum lines, which makes the patch sealed: `sums` is set where they
// are. Where they are not, `lookalike` is the first of them that looks like
// one (a comment starting, after blanks, with "sha256" or "records" in any
// case), or 0. Nothing is read off: the lines stay for the reader to read.
// The status of a failed read, or 0.
IoStatus PeekSumLines(LineReader& reader, std::optional<PatchSums>& sums, int* lookalike = nullptr);

// Reads lines 5, 6 and 7 where they are sum lines, leaving the reader after
// them and `at` where they start; otherwise leaves the reader where it was,
// at line 5. The status of a failed read, or 0.
IoStatus ReadSumLines(LineReader& reader, std::optional<PatchSums>& sums,
                      SumLinePositions* at = nullptr, int* lookalike = nullptr);

// The sum as sha256sum prints it.
std::string SumText(const Sha256Sum& sum);

}  // namespace hexmend
