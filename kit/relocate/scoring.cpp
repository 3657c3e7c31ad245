#include "kit/relocate/scoring.h"

#include <span>

namespace hexmend::kit {

bool HitScorer::Stands(const Group& group, std::int64_t delta, const PassWindow& window) const {
  const auto start = static_cast<std::int64_t>(group.start) + delta;
  return start >= 0 && window.Holds(static_cast<std::uint64_t>(start), group.bytes);
}

// A seed stands at `at`: the groups of its block that stand with it, moved
// as far, are scored together by the length of that run. The run is counted
// once, by its first seed whose search went on as far as it.
bool HitScorer::OnSeedHit(std::size_t g, std::uint64_t at, const PassWindow& window) {
  const Group& seed = groups_[g];
  const std::int64_t delta = static_cast<std::int64_t>(at) - static_cast<std::int64_t>(seed.start);
  const Block& block = blocks_[seed.block];
  // Back along the run first: an earlier seed in it that was still
  // searched where it stands with this move has counted the run already.
  std::size_t first = g;
  while (first > block.first && Stands(groups_[first - 1], delta, window)) {
    const Group& earlier = groups_[--first];
    if (!earlier.IsSeed()) continue;
    const auto earlierAt =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(earlier.start) + delta);
    if (scorer_[first].diedAt >= earlierAt) return true;
  }
  std::size_t last = g;
  while (last < block.last && Stands(groups_[last + 1], delta, window)) ++last;
  // A short group's bytes never add to the run's length: one chance byte
  // between two tied seeds must not join them into a run that wins.
  std::uint64_t length = 0;
  std::uint64_t shortBytes = 0;
  for (std::size_t j = first; j <= last; ++j) {
    if (groups_[j].IsSeed()) length += groups_[j].Size();
    if (!groups_[j].IsSeed()) shortBytes += groups_[j].Size();
  }
  for (std::size_t j = first; j <= last; ++j) {
    const Group& group = groups_[j];
    // An edit between a short group and its seed must not let one chance
    // byte decide: short groups count only with four bytes of them together.
    if (!group.IsSeed() && shortBytes < kSeedBytes) continue;
    scorer_.Count(j, static_cast<std::uint64_t>(static_cast<std::int64_t>(group.start) + delta),
                  length);
  }
  Tally& tally = scorer_[g];
  if (!tally.tooMany) return true;
  tally.diedAt = static_cast<std::uint32_t>(at);
  return false;
}

std::uint64_t HitScorer::ContextScore(const Group& group, std::uint64_t at,
                                      const PassWindow& window) const {
  const auto original = [&](std::uint64_t position) {
    return group.original[position - group.originalFrom];
  };
  std::uint64_t before = 0;
  while (before < counts_.context && before < at && before < group.start - group.originalFrom &&
         window.At(at - before - 1) == original(group.start - before - 1)) {
    ++before;
  }
  std::uint64_t after = 0;
  const std::uint64_t originalEnd = group.originalFrom + group.original.size();
  while (after < counts_.context && group.end + after < originalEnd &&
         window.At(at + group.Size() + after) == original(group.end + after)) {
    ++after;
  }
  return group.Size() + before + after;
}

// A string of ORIGINAL that starts at `start` stands at `at`: a candidate of
// its group, counted once, by the leftmost of its windows that stands there.
bool HitScorer::OnOriginalHit(std::size_t g, std::uint64_t start, std::uint64_t at,
                              const PassWindow& window) {
  const Group& group = groups_[g];
  const bool ownBytes = group.Size() >= counts_.minMatch;
  const bool leftmost = ownBytes || start == LowestWindowStart(group, counts_.minMatch) ||
                        at == 0 ||
                        window.At(at - 1) != group.original[start - 1 - group.originalFrom];
  if (leftmost) {
    const std::uint64_t candidate = at + (group.start - start);
    scorer_.Count(g, candidate, ContextScore(group, candidate, window));
  }
  return !scorer_[g].tooMany;
}

// A short group's key stands at `at`: the first of its windows that stands
// with it is the group's candidate there, if no window before it stands.
bool HitScorer::OnKeyHit(const Searched& key, std::uint64_t at, const PassWindow& window) {
  const std::int64_t delta = static_cast<std::int64_t>(at) - static_cast<std::int64_t>(key.start);
  const Group& group = groups_[key.group];
  for (std::uint64_t start = key.firstWindow; start <= key.lastWindow; ++start) {
    const std::int64_t there = static_cast<std::int64_t>(start) + delta;
    if (there < 0) continue;
    const auto bytes =
        std::span(group.original).subspan(start - group.originalFrom, counts_.minMatch);
    if (window.Holds(static_cast<std::uint64_t>(there), bytes))
      return OnOriginalHit(key.group, start, static_cast<std::uint64_t>(there), window);
  }
  return !scorer_[key.group].tooMany;
}

bool HitScorer::Settle(std::size_t string, std::uint64_t first, std::uint64_t count) {
  const Searched& what = searched_[string];
  if (!what.countsEachPlace || count <= what.slack) return false;
  return scorer_.Overflows(what.group, count - what.slack, first);
}

// A group's run of changed bytes stands at `at`: a candidate of the group.
bool HitScorer::OnRunHit(std::size_t string, std::uint64_t at, const PassWindow& window) {
  const Searched& run = searched_[string];
  const Group& group = groups_[run.group];
  const std::uint64_t offset = run.start - group.start;
  if (at < offset) return true;
  const std::uint64_t candidate = at - offset;
  // Each of a short run's two strings finds the places that hold both.
  if ((*byContext_)[run.group].leaders.Holds(candidate)) return true;
  if (const std::uint64_t agree = ContextAgreement(group, candidate, window); agree > 0)
    byContext_->Count(run.group, candidate, agree);
  return !(*byContext_)[run.group].tooMany;
}

bool HitScorer::OnHit(std::size_t string, std::uint64_t at, const PassWindow& window) {
  if (string >= firstRun_) return OnRunHit(string, at, window);
  const Searched& what = searched_[string];
  if (what.seenOnly) {
    scorer_[what.group].seen = true;
    return false;
  }
  if (!counts_.withOriginal) return OnSeedHit(what.group, at, window);
  if (what.isKey) return OnKeyHit(what, at, window);
  return OnOriginalHit(what.group, what.start, at, window);
}

}  // namespace hexmend::kit
