#include "kit/relocate/placement.h"

#include <algorithm>

namespace hexmend::kit {

void Leaders::Insert(std::uint64_t at, std::uint64_t score) {
  const Candidate candidate{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(score)};
  const auto before = [](const Candidate& x, const Candidate& y) {
    return x.score > y.score || (x.score == y.score && x.at < y.at);
  };
  // A full list starts one past its end, so the worst leader is the one pushed out. With scores 9,
  // 7, 7, 5 held, an 8 moves both 7s down, drops the 5 and leaves 9, 8, 7, 7.
  std::size_t i = held_ < kKept ? held_++ : kKept;
  for (; i > 0 && before(candidate, kept_[i - 1]); --i) {
    if (i < kKept) kept_[i] = kept_[i - 1];
  }
  if (i < kKept) kept_[i] = candidate;
}

void Scorer::Count(std::size_t g, std::uint64_t at, std::uint64_t score) {
  Tally& tally = tallies_[g];
  if (tally.tooMany) return;
  tally.counted = true;
  // Only scores of --min-match or more use up the allowance: with maxPlaces_ at 2, the third such
  // place ends the tally and is not kept among the leaders.
  if (score >= minMatch_ && ++tally.places > maxPlaces_) {
    tally.tooMany = true;
    return;
  }
  tally.leaders.Insert(at, score);
  // A bestCount of zero means no best yet, so the first candidate sets one whatever its score. The
  // count runs on past the leaders kept, which is how Decide learns of ties that were dropped.
  if (score > tally.best || tally.bestCount == 0) {
    tally.best = score;
    tally.bestCount = 0;
  }
  if (score == tally.best) ++tally.bestCount;
}

bool Scorer::Overflows(std::size_t g, std::uint64_t more, std::uint64_t at) {
  Tally& tally = tallies_[g];
  if (tally.tooMany) return true;
  if (tally.places + more <= maxPlaces_) return false;
  tally.counted = true;
  tally.tooMany = true;
  tally.diedAt = static_cast<std::uint32_t>(at);
  return true;
}

namespace {

std::int64_t MoveOf(const Candidate& candidate, std::uint64_t start) {
  return static_cast<std::int64_t>(candidate.at) - static_cast<std::int64_t>(start);
}

// The leaders the map allows, best first.
std::vector<Candidate> Allowed(const Tally& tally, const DecisionInput& input) {
  std::vector<Candidate> allowed;
  for (const Candidate& candidate : tally.leaders) {
    if (!input.map || input.map->Holds(MoveOf(candidate, input.start), kMoveTolerance))
      allowed.push_back(candidate);
  }
  return allowed;
}

void NameRivals(const std::vector<Candidate>& rivals, std::uint32_t count, Placement& placement) {
  std::size_t i = 0;
  for (; i < rivals.size() && i < placement.rivals.size(); ++i) placement.rivals[i] = rivals[i];
  placement.rivalsKnown = static_cast<std::uint32_t>(i);
  placement.rivalCount = count;
}

// Between allowed candidates, best first, all ties of the best kept, of
// `places` that agree on --min-match bytes or more: refused on a tie or,
// with ORIGINAL, a near one; else placed at the best.
// `unseen`: the best score a candidate never kept may have, 0 if none was
// dropped; the map may allow it, so it competes as a kept one would.
void DecideAmong(const std::vector<Candidate>& allowed, std::uint32_t places, std::uint32_t unseen,
                 const DecisionInput& input, Placement& placement) {
  const Candidate& best = allowed.front();
  placement.score = best.score;
  if (best.score < input.minMatch) {
    placement.why = Refusal::TooShort;
    return;
  }
  std::uint32_t ties = 0;
  for (const Candidate& candidate : allowed) ties += candidate.score == best.score ? 1 : 0;
  if (ties >= 2 || unseen == best.score) {
    placement.why = Refusal::Ambiguous;
    NameRivals(allowed, std::max<std::uint32_t>(ties, 2), placement);
    placement.rivalsMore = ties < 2;
    return;
  }
  std::uint32_t near = 1;
  if (input.withOriginal) {
    for (std::size_t i = 1; i < allowed.size(); ++i) {
      const Candidate& other = allowed[i];
      if (other.score >= input.minMatch && other.score + kNearTieMargin > best.score) ++near;
    }
    if (unseen >= input.minMatch && unseen + kNearTieMargin > best.score) {
      ++near;
      placement.rivalsMore = true;
    }
  }
  if (near >= 2) {
    placement.why = Refusal::NearTie;
    NameRivals(allowed, near, placement);
    placement.rivalsMore =
        placement.rivalsMore || (near == Leaders::kKept && places > Leaders::kKept);
    return;
  }
  placement.placed = Placed::Searched;
  placement.delta = MoveOf(best, input.start);
}

// The map filters a band, but is no evidence of a point: where a place it
// rules out agrees within the margin of the best it allows, the band may be
// look-alikes paired by chance, and only the strings around the group
// (confirming later) may decide.
void RefuseRivalsOutsideTheBand(const Tally& tally, const DecisionInput& input,
                                Placement& placement) {
  if (!input.withOriginal || !input.map) return;
  const auto best =
      static_cast<std::uint32_t>(static_cast<std::int64_t>(input.start) + placement.delta);
  std::vector<Candidate> rivals{{best, static_cast<std::uint32_t>(placement.score)}};
  for (const Candidate& candidate : tally.leaders) {
    if (candidate.at != best && candidate.score >= input.minMatch &&
        candidate.score + kNearTieMargin > placement.score)
      rivals.push_back(candidate);
  }
  if (rivals.size() < 2) return;
  RefuseAmong(std::move(rivals), placement.rivalsMore, placement);
}

}  // namespace

void RefuseAmong(std::vector<Candidate> rivals, bool more, Placement& placement) {
  std::stable_sort(rivals.begin(), rivals.end(),
                   [](const Candidate& x, const Candidate& y) { return x.score > y.score; });
  placement.placed = Placed::No;
  placement.delta = 0;
  placement.why = rivals.size() > 1 && rivals[0].score == rivals[1].score ? Refusal::Ambiguous
                                                                          : Refusal::NearTie;
  NameRivals(rivals, static_cast<std::uint32_t>(rivals.size()), placement);
  placement.rivalsMore = more;
  placement.score = rivals.empty() ? 0 : rivals[0].score;
}

Placement Decide(const Tally& tally, const DecisionInput& input) {
  Placement placement;
  placement.mapped = input.map.has_value();
  if (input.map) placement.around = *input.map;
  if (!input.withOriginal && !input.blockHasSeed) {
    placement.why = Refusal::TooShortToSearch;
  } else if (tally.tooMany) {
    placement.why = Refusal::TooManyPlaces;
  } else if (!tally.counted) {
    placement.why = !input.withOriginal && !input.isSeed && tally.seen ? Refusal::TooShortToSearch
                                                                       : Refusal::NotFound;
  } else if (tally.best < input.minMatch) {
    // No place the map might allow agrees on more.
    placement.why = Refusal::TooShort;
    placement.score = tally.best;
  } else if (tally.bestCount > tally.leaders.size()) {
    // More ties than kept: the map cannot part those never kept.
    placement.why = Refusal::Ambiguous;
    placement.score = tally.best;
    NameRivals({tally.leaders.begin(), tally.leaders.end()}, tally.bestCount, placement);
  } else if (const std::vector<Candidate> allowed = Allowed(tally, input); allowed.empty()) {
    placement.why = Refusal::AgainstMap;
    placement.delta = MoveOf(tally.leaders[0], input.start);
  } else {
    // Where the map ruled some out, a candidate the leaders had no room
    // for may be the best it allows.
    std::uint32_t kept = 0;
    for (const Candidate& candidate : tally.leaders) kept += candidate.score >= input.minMatch;
    const bool dropped = tally.places > kept && allowed.size() < tally.leaders.size();
    const std::uint32_t unseen = dropped ? tally.leaders[tally.leaders.size() - 1].score : 0;
    DecideAmong(allowed, tally.places, unseen, input, placement);
    if (placement.placed == Placed::Searched) RefuseRivalsOutsideTheBand(tally, input, placement);
  }
  return placement;
}

// Strays are gathered first and refused last, so each is judged by the moves the search left, not
// by earlier refusals. A group with no searched neighbour on one side is left alone. Between moves
// of 0x1000 and 0x1040, moves from 0xFF8 to 0x1048 stand and 0x2000 is refused.
void RefuseAgainstNeighbours(std::vector<Placement>& placements) {
  const auto searched = [&](std::size_t g) { return placements[g].placed == Placed::Searched; };
  // The nearest searched place before each group, as the search left them.
  std::vector<std::size_t> previous(placements.size(), SIZE_MAX);
  for (std::size_t g = 0, last = SIZE_MAX; g < placements.size(); ++g) {
    previous[g] = last;
    if (searched(g)) last = g;
  }
  std::vector<std::size_t> strays;
  std::vector<MoveBand> bands;
  for (std::size_t g = placements.size(), next = SIZE_MAX; g-- > 0;) {
    const std::size_t before = previous[g];
    const std::size_t after = next;
    if (!searched(g)) continue;
    // Set before the mapped test: a mapped group is not judged here but still serves as a
    // neighbour.
    next = g;
    if (placements[g].mapped || before == SIZE_MAX || after == SIZE_MAX) continue;
    const std::int64_t a = placements[before].delta;
    const std::int64_t b = placements[after].delta;
    const MoveBand band{std::min(a, b), std::max(a, b)};
    if (band.Holds(placements[g].delta, kMoveTolerance)) continue;
    strays.push_back(g);
    bands.push_back(band);
  }
  for (std::size_t i = 0; i < strays.size(); ++i) {
    Placement& placement = placements[strays[i]];
    placement.placed = Placed::No;
    placement.why = Refusal::AgainstNeighbours;
    placement.around = bands[i];
  }
}

void RefuseLoneMoves(const std::vector<Group>& groups, bool windowGiven,
                     std::vector<Placement>& placements) {
  if (windowGiven) return;
  const auto searched = [&](std::size_t g) { return placements[g].placed == Placed::Searched; };
  // The nearest group placed outside g's block, the way `step` goes.
  const auto nearest = [&](std::size_t g, bool forward) -> const Placement* {
    for (std::size_t other = g; forward ? ++other < groups.size() : other-- > 0;) {
      if (groups[other].block != groups[g].block && searched(other)) return &placements[other];
    }
    return nullptr;
  };
  std::vector<std::pair<std::size_t, MoveBand>> refused;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Placement& placement = placements[g];
    if (!searched(g) || placement.delta == 0) continue;
    const Placement* before = nearest(g, false);
    const Placement* after = nearest(g, true);
    const auto alike = [&](const Placement* other) {
      return other != nullptr && other->delta == placement.delta;
    };
    if (alike(before) || alike(after)) continue;
    if (before != nullptr || after != nullptr) {
      // The other blocks moved otherwise: its own bytes stand elsewhere by chance.
      const std::int64_t a = (before != nullptr ? before : after)->delta;
      const std::int64_t b = (after != nullptr ? after : before)->delta;
      refused.push_back({g, MoveBand{std::min(a, b), std::max(a, b)}});
    } else if (placement.score <= groups[g].Size() && groups[g].Size() < kLoneMoveBytes) {
      refused.push_back({g, MoveBand{}});
    }
  }
  for (const auto& [g, band] : refused) {
    Placement& placement = placements[g];
    placement.placed = Placed::No;
    const bool againstOthers = band.low != 0 || band.high != 0;
    placement.why = againstOthers ? Refusal::AgainstNeighbours : Refusal::LoneMove;
    placement.around = band;
  }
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
  // A long range can cover several later ones, so looking at the group just before is not enough.
  // For [100, 120), [104, 108) and [110, 112) the reach stays 120, and the third is found to
  // overlap the first.
  for (std::size_t i = 0; i < placed.size(); ++i)
    reach[i] = std::max(i > 0 ? reach[i - 1] : INT64_MIN, newEnd(placed[i]));
  std::vector<std::pair<std::size_t, int>> refused;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const std::int64_t start = newStart(placed[i]);
    // The reach never falls, so a binary search finds the first group that ends past this start;
    // ranges that only touch do not overlap.
    const auto earliest =
        std::upper_bound(reach.begin(), reach.begin() + static_cast<long>(i), start);
    std::size_t other = SIZE_MAX;
    if (earliest != reach.begin() + static_cast<long>(i)) {
      other = placed[static_cast<std::size_t>(earliest - reach.begin())];
    } else if (i + 1 < placed.size() && newStart(placed[i + 1]) < newEnd(placed[i])) {
      // Starts are sorted, so when the next group does not overlap, no later one can.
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
