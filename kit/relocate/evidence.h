// Relocate's evidence from ORIGINAL: the ranges of it around the groups that
// their context and windows reach, read once each however the ranges of
// nearby groups overlap, and the proof that the patch applies to it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "kit/relocate/groups.h"

namespace hexmend::kit {

// The merged ranges of ORIGINAL the groups need, [from, to), each kept at
// `keptAt` in one array of `total` bytes.
struct OriginalRanges {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  std::vector<std::uint64_t> keptAt;
  std::uint64_t total = 0;
  std::uint64_t reach = 0;
  std::uint64_t size = 0;  // of ORIGINAL
};

// The ranges `reach` bytes around each group, in a file of `size` bytes; the
// groups are in offset order, so their ranges merge where they overlap and
// ORIGINAL is never held more than whole.
OriginalRanges RangesAround(const std::vector<Group>& groups, std::uint64_t reach,
                            std::uint64_t size);

// Gives each group its view of the bytes read into `bytes` by the ranges.
void LendOriginal(const OriginalRanges& ranges, std::vector<std::uint8_t>& bytes,
                  std::vector<Group>& groups);

// The first record in file order that does not apply to ORIGINAL as the
// records before it leave it, and what stands there; none when all apply.
struct Mismatch {
  const Record* record = nullptr;
  std::vector<std::uint8_t> found;
};
Mismatch FirstMismatchWithOriginal(const std::vector<Group>& groups,
                                   const std::vector<Record>& records);

}  // namespace hexmend::kit
