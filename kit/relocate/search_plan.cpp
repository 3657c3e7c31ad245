#include "kit/relocate/search_plan.h"

#include <algorithm>
#include <vector>

namespace hexmend::kit {

std::uint32_t SharedKeyAt(std::span<const std::uint8_t> window) {
  std::uint32_t best = 0;
  int bestDistinct = 0;
  for (std::uint32_t at = 0; at + 4 <= window.size(); ++at) {
    const int distinct = DistinctOfFour(window, at);
    if (distinct >= bestDistinct) best = at, bestDistinct = distinct;
  }
  return best;
}

// What is searched: without ORIGINAL, each seed by its bytes and each short
// group of a block with a seed, to tell whether it stands anywhere; with it,
// each group of at least --min-match bytes by its bytes and each shorter one
// through ORIGINAL's windows of --min-match bytes around it. Neighbouring
// windows that hold the same four bytes of ORIGINAL share one search string
// of those four bytes, a key, and where the key stands each of its windows
// is compared whole: a short group costs a few strings, not one a window.
SearchPlan PlanSearch(const std::vector<Group>& groups, const std::vector<Block>& blocks,
                      const Limits& counts) {
  SearchPlan plan;
  std::vector<SearchString>& strings = plan.strings;
  std::vector<Searched>& searched = plan.searched;
  // Room for a string a window, the most there can be: pages never written
  // are never taken, and the vectors never move.
  std::size_t most = 0;
  for (const Group& group : groups) {
    most += counts.withOriginal && group.Size() < counts.minMatch
                ? WindowCount(group, counts.minMatch)
                : 1;
  }
  strings.reserve(most);
  searched.reserve(most);
  const auto add = [&](std::span<const std::uint8_t> bytes, const Searched& what) {
    SearchString s;
    s.bytes = bytes;
    s.from = what.start - std::min(what.start, counts.window);
    s.to = counts.window > UINT64_MAX - what.start ? UINT64_MAX : what.start + counts.window;
    strings.push_back(s);
    searched.push_back(what);
  };
  // Blocks of seeds of --min-match bytes or more only: each seed's place is
  // one of its own, whoever counts the run it stands in.
  std::vector<bool> onlyLongSeeds(blocks.size(), true);
  for (const Group& group : groups) {
    if (group.Size() < counts.minMatch) onlyLongSeeds[group.block] = false;
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    if (!counts.withOriginal) {
      if (blocks[group.block].hasSeed)
        add(group.bytes, {.start = group.start,
                          .group = static_cast<std::uint32_t>(g),
                          .seenOnly = !group.IsSeed(),
                          .countsEachPlace = onlyLongSeeds[group.block]});
      continue;
    }
    if (group.Size() >= counts.minMatch) {
      add(group.bytes,
          {.start = group.start, .group = static_cast<std::uint32_t>(g), .countsEachPlace = true});
      continue;
    }
    const std::uint64_t length = counts.minMatch;
    const std::uint64_t originalEnd = group.originalFrom + group.original.size();
    const auto bytesAt = [&](std::uint64_t start, std::uint64_t count) {
      return std::span(group.original).subspan(start - group.originalFrom, count);
    };
    for (std::uint64_t start = LowestWindowStart(group, counts.minMatch);
         start <= group.start && start + length <= originalEnd;) {
      if (length < 4) {  // too short for a key: each window by its bytes
        add(bytesAt(start, length), {.start = start, .group = static_cast<std::uint32_t>(g)});
        ++start;
        continue;
      }
      const std::uint64_t key = start + SharedKeyAt(bytesAt(start, length));
      const std::uint64_t last = std::min({key, group.start, originalEnd - length});
      // In a run of the byte the lowest window holds, each place of the key
      // is a candidate through that window, but near the run's ends.
      const auto window = bytesAt(start, length);
      const bool lowest =
          start == LowestWindowStart(group, counts.minMatch) && counts.context >= counts.minMatch &&
          std::all_of(window.begin(), window.end(), [&](std::uint8_t b) { return b == window[0]; });
      add(bytesAt(key, 4), {.start = key,
                            .firstWindow = start,
                            .lastWindow = last,
                            .group = static_cast<std::uint32_t>(g),
                            .isKey = true,
                            .countsEachPlace = lowest,
                            .slack = static_cast<std::uint32_t>(length)});
      // The key is of use only where one of its windows stands whole.
      const std::uint64_t after = last + length - (key + 4);
      if (length <= UINT16_MAX && after <= UINT16_MAX) {
        strings.back().before = static_cast<std::uint16_t>(key - start);
        strings.back().after = static_cast<std::uint16_t>(after);
        strings.back().matched = static_cast<std::uint16_t>(length);
      }
      start = last + 1;
    }
  }
  return plan;
}

}  // namespace hexmend::kit
