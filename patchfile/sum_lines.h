// The three comment lines that seal a patch, right after line 4: the SHA-256
// of the whole target before and after, and the number of records. hexmend
// shows them like any comment; the kit tests them. Only lines 5, 6 and 7,
// all three in exactly this form, are sum lines:
//   #sha256 before: <64 lower-case hexadecimal digits>
//   #sha256 after: <64 lower-case hexadecimal digits>
//   #records: <decimal>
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

// Where lines 5, 6 and 7 start in the patch file.
using SumLinePositions = std::array<std::uint64_t, 3>;

// Whether the three lines from the reader's position on (lines 5, 6 and 7)
// are the sum lines, which makes the patch sealed: `sums` is set where they
// are. Nothing is read off: the lines stay for the reader to read. The
// status of a failed read, or 0.
IoStatus PeekSumLines(LineReader& reader, std::optional<PatchSums>& sums);

// Reads lines 5, 6 and 7 where they are sum lines, leaving the reader after
// them and `at` where they start; otherwise leaves the reader where it was,
// at line 5. The status of a failed read, or 0.
IoStatus ReadSumLines(LineReader& reader, std::optional<PatchSums>& sums,
                      SumLinePositions* at = nullptr);

// The sum as sha256sum prints it.
std::string SumText(const Sha256Sum& sum);

}  // namespace hexmend
