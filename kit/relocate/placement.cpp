#include "kit/relocate/placement.h"

#include <algorithm>

namespace hexmend::kit {

void Scorer::Count(std::size_t g, std::uint64_t at, std::uint64_t score) {
  Tally& tally = tallies_[g];
  if (tally.tooMany) return;
  tally.counted = true;
  if (score >= minMatch_ && ++tally.places > maxPlaces_) {
    tally.tooMany = true;
    return;
  }
  if (score > tally.best || tally.bestCount == 0) {
    tally.best = score;
    tally.bestCount = 0;
    tally.bestAt.Clear();
  }
  if (score < tally.best) return;
  ++tally.bestCount;
  tally.bestAt.Insert(at);
}

Placement Decide(const Tally& tally, const DecisionInput& input) {
  Placement placement;
  if (!input.withOriginal && !input.blockHasSeed) {
    placement.why = Refusal::TooShortToSearch;
  } else if (tally.tooMany) {
    placement.why = Refusal::TooManyPlaces;
  } else if (!tally.counted) {
    placement.why = !input.withOriginal && !input.isSeed && tally.seen ? Refusal::TooShortToSearch
                                                                       : Refusal::NotFound;
  } else if (tally.best < input.minMatch) {
    placement.why = Refusal::TooShort;
  } else if (tally.bestCount >= 2) {
    placement.why = Refusal::Ambiguous;
  } else {
    placement.placed = Placed::Searched;
    placement.delta =
        static_cast<std::int64_t>(tally.bestAt.front()) - static_cast<std::int64_t>(input.start);
    placement.score = tally.best;
  }
  return placement;
}

void RefuseOverlaps(const std::vector<Group>& groups, const std::vector<Record>& records,
                    std::vector<Placement>& placements) {
  std::vector<std::size_t> placed;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (placements[g].placed != Placed::No) placed.push_back(g);
  }
  const auto newStart = [&](std::size_t g) {
    return static_cast<std::int64_t>(groups[g].start) + placements[g].delta;
  };
  const auto newEnd = [&](std::size_t g) {
    return static_cast<std::int64_t>(groups[g].end) + placements[g].delta;
  };
  std::stable_sort(placed.begin(), placed.end(),
                   [&](std::size_t a, std::size_t b) { return newStart(a) < newStart(b); });
  // The furthest new end among the first i groups, for the earliest overlap.
  std::vector<std::int64_t> reach(placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i)
    reach[i] = std::max(i > 0 ? reach[i - 1] : INT64_MIN, newEnd(placed[i]));
  std::vector<std::pair<std::size_t, int>> refused;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const std::int64_t start = newStart(placed[i]);
    const auto earliest =
        std::upper_bound(reach.begin(), reach.begin() + static_cast<long>(i), start);
    std::size_t other = SIZE_MAX;
    if (earliest != reach.begin() + static_cast<long>(i)) {
      other = placed[static_cast<std::size_t>(earliest - reach.begin())];
    } else if (i + 1 < placed.size() && newStart(placed[i + 1]) < newEnd(placed[i])) {
      other = placed[i + 1];
    }
    if (other != SIZE_MAX) refused.push_back({placed[i], groups[other].FirstLine(records)});
  }
  for (const auto& [g, line] : refused) {
    placements[g].why = Refusal::Overlaps;
    placements[g].overlapsLine = line;
  }
}

}  // namespace hexmend::kit
