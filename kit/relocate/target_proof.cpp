#include "kit/relocate/target_proof.h"

#include <algorithm>
#include <optional>
#include <span>

namespace hexmend::kit {
namespace {

// Whether `bytes` stand in TARGET at `at` moved by `delta`.
IoStatus StandsInTarget(ByteProbe& target, std::uint64_t at, std::int64_t delta,
                        std::span<const std::uint8_t> bytes, bool& stands) {
  stands = false;
  const std::int64_t start = static_cast<std::int64_t>(at) + delta;
  if (start < 0 || static_cast<std::uint64_t>(start) + bytes.size() > target.Size()) return kIoOk;
  std::vector<std::uint8_t> found(bytes.size());
  const IoStatus status = target.Read(static_cast<std::uint64_t>(start), found);
  stands = !status.Failed() && std::equal(found.begin(), found.end(), bytes.begin());
  return status;
}

// What stands around a group once the patch is applied, from `from`: with
// ORIGINAL, its bytes held around the group with every record there
// applied, so that a chance byte or two never passes for an applied record;
// without, a seed's own bytes (nothing for a shorter group).
std::vector<std::uint8_t> AppliedAround(const Placing& placing, std::size_t g, bool withOriginal,
                                        std::uint64_t& from) {
  const std::vector<Group>& groups = placing.groups;
  const Group& group = groups[g];
  if (!withOriginal && !group.IsSeed()) return {};
  from = withOriginal ? group.originalFrom : group.start;
  std::vector<std::uint8_t> bytes =
      withOriginal ? std::vector<std::uint8_t>(group.original.begin(), group.original.end())
                   : std::vector<std::uint8_t>(group.bytes.begin(), group.bytes.end());
  const std::uint64_t to = from + bytes.size();
  std::size_t first = g;
  while (first > 0 && groups[first - 1].end > from) --first;
  for (std::size_t j = first; j < groups.size() && groups[j].start < to; ++j) {
    for (const std::size_t r : groups[j].records) {
      const Record& record = placing.records[r];
      for (std::uint64_t at = std::max<std::uint64_t>(record.offset, from);
           at < std::min(record.End(), to); ++at) {
        bytes[at - from] = record.New()[at - record.offset];
      }
    }
  }
  return bytes;
}

// The one move the rest of a group's block was placed by, if one.
std::optional<std::int64_t> MoveOfBlock(const Placing& placing, const Group& group) {
  std::optional<std::int64_t> move;
  const Block& block = placing.blocks[group.block];
  for (std::size_t g = block.first; g <= block.last; ++g) {
    const Placement& other = placing.placements[g];
    if (other.why != Refusal::None) continue;
    if (move && *move != other.delta) return std::nullopt;
    move = other.delta;
  }
  return move;
}

}  // namespace

ProbeFailure ConfirmByNeighbours(const Placing& placing, ByteProbe& original, ByteProbe& target,
                                 std::uint64_t context, std::uint64_t minMatch) {
  NeighbourWindows windows;
  for (std::size_t g = 0; g < placing.groups.size(); ++g) {
    Placement& placement = placing.placements[g];
    if (!placement.mapped) continue;
    const Group& group = placing.groups[g];
    const Neighbourhood neighbourhood{.start = group.start,
                                      .old = group.bytes,
                                      .band = placement.around,
                                      .context = context,
                                      .minMatch = minMatch};
    if (const IoStatus status = windows.ReadOriginal(neighbourhood, original); status.Failed())
      return {status, true};
    if (const IoStatus status = windows.ReadTarget(target); status.Failed()) return {status};
    placement = Settle(Confirm(neighbourhood, windows), windows, placement);
  }
  return {};
}

IoStatus PlaceBetweenNeighbours(const Placing& placing, ByteProbe& target, std::uint64_t window) {
  std::vector<Placement>& placements = placing.placements;
  const auto placedBySearch = [&](std::size_t g) {
    return placements[g].placed == Placed::Searched || placements[g].placed == Placed::Confirmed;
  };
  std::vector<std::size_t> previous(placing.groups.size(), SIZE_MAX);
  for (std::size_t g = 0, last = SIZE_MAX; g < placing.groups.size(); ++g) {
    previous[g] = last;
    if (placedBySearch(g)) last = g;
  }
  std::size_t next = SIZE_MAX;
  for (std::size_t g = placing.groups.size(); g-- > 0;) {
    const Group& group = placing.groups[g];
    Placement& placement = placements[g];
    const std::size_t before = previous[g];
    const std::size_t after = next;
    if (placedBySearch(g)) next = g;
    if (placement.placed != Placed::No || before == SIZE_MAX || after == SIZE_MAX) continue;
    const std::int64_t delta = placements[before].delta;
    const std::uint64_t distance = static_cast<std::uint64_t>(delta < 0 ? -delta : delta);
    if (delta != placements[after].delta || distance > window) continue;
    if (placement.mapped && !placement.around.Holds(delta, kMoveTolerance)) continue;
    bool stands = false;
    if (const IoStatus status = StandsInTarget(target, group.start, delta, group.bytes, stands);
        status.Failed())
      return status;
    if (!stands) continue;
    placement.placed = Placed::BetweenNeighbours;
    placement.delta = delta;
    placement.why = Refusal::None;
  }
  return kIoOk;
}

IoStatus FindAlreadyApplied(const Placing& placing, ByteProbe& target, bool withOriginal) {
  for (std::size_t g = 0; g < placing.groups.size(); ++g) {
    Placement& placement = placing.placements[g];
    // Its old bytes stand nowhere, too few of them agree, or the map rules
    // out where they stand.
    if (placement.why != Refusal::NotFound && placement.why != Refusal::TooShort &&
        placement.why != Refusal::TooShortToSearch && placement.why != Refusal::AgainstMap)
      continue;
    const Group& group = placing.groups[g];
    std::vector<std::int64_t> moves = {0};
    if (placement.mapped && placement.around.low == placement.around.high)
      moves.push_back(placement.around.low);
    if (const std::optional<std::int64_t> block = MoveOfBlock(placing, group))
      moves.push_back(*block);
    std::uint64_t from = 0;
    const std::vector<std::uint8_t> fresh = AppliedAround(placing, g, withOriginal, from);
    if (fresh.empty()) continue;
    for (const std::int64_t move : moves) {
      bool stands = false;
      if (const IoStatus status = StandsInTarget(target, from, move, fresh, stands);
          status.Failed())
        return status;
      if (!stands) continue;
      placement.why = Refusal::AlreadyApplied;
      placement.delta = move;
      break;
    }
  }
  return kIoOk;
}

IoStatus FindAllAppliedInPlace(const Placing& placing, ByteProbe& target, bool& all) {
  all = !placing.groups.empty();
  for (std::size_t g = 0; g < placing.groups.size() && all; ++g) {
    const std::vector<std::uint8_t> made = MadeBytes(placing.groups[g], placing.records);
    if (const IoStatus status = StandsInTarget(target, placing.groups[g].start, 0, made, all);
        status.Failed())
      return status;
  }
  if (!all) return kIoOk;
  for (Placement& placement : placing.placements) placement.why = Refusal::AlreadyApplied;
  return kIoOk;
}

}  // namespace hexmend::kit
