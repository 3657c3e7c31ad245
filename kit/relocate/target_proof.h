// Relocate's steps that read TARGET to place or prove groups once the
// search has decided: the confirmation by the strings around each group, the
// place between placed neighbours, and the proof that a group is applied
// already. TARGET (and ORIGINAL) are read through probes, so a table test
// can hold them in vectors.
#pragma once

#include <cstdint>
#include <vector>

#include "kit/relocate/confirmation.h"
#include "kit/relocate/groups.h"
#include "kit/relocate/placement.h"

namespace hexmend::kit {

// The groups as the steps read them, and the placements they settle.
struct Placing {
  const std::vector<Group>& groups;
  const std::vector<Block>& blocks;
  const std::vector<Record>& records;
  std::vector<Placement>& placements;
};

// A failed read, and of which file.
struct ProbeFailure {
  IoStatus status = kIoOk;
  bool inOriginal = false;
  bool Failed() const { return status.Failed(); }
};

// With ORIGINAL: each mapped group where the strings around it put it once
// its bytes confirm it; the search's place only where they name nothing.
ProbeFailure ConfirmByNeighbours(const Placing& placing, ByteProbe& original, ByteProbe& target,
                                 std::uint64_t context, std::uint64_t minMatch);

// A group the search left unplaced takes the move of its nearest placed
// neighbours, where both agree, the move is within `window` and the map's
// band, and its bytes stand there.
IoStatus PlaceBetweenNeighbours(const Placing& placing, ByteProbe& target, std::uint64_t window);

// A group whose old bytes were found nowhere that counts, but whose new
// bytes (with ORIGINAL, and what stands around them) stand at its old place,
// or where the map or its block puts it, is refused as already applied.
IoStatus FindAlreadyApplied(const Placing& placing, ByteProbe& target, bool withOriginal);

// Whether every group's new bytes stand at its own place in TARGET, as
// check finds an applied patch; if so, each is refused as applied.
IoStatus FindAllAppliedInPlace(const Placing& placing, ByteProbe& target, bool& all);

}  // namespace hexmend::kit
