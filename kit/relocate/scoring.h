// Relocate's scoring: each place the search finds a string is a candidate
// of its group, scored and counted into the group's tally. Without ORIGINAL
// a seed's hit is scored by the run of its block's groups that stand with
// it; with ORIGINAL a hit by the bytes around it that agree with ORIGINAL.
#pragma once

#include <cstdint>
#include <vector>

#include "kit/relocate/byte_search.h"
#include "kit/relocate/context_match.h"
#include "kit/relocate/groups.h"
#include "kit/relocate/limits.h"
#include "kit/relocate/placement.h"
#include "kit/relocate/search_plan.h"

namespace hexmend::kit {

class HitScorer {
 public:
  HitScorer(const std::vector<Group>& groups, const std::vector<Block>& blocks,
            std::vector<Searched> searched, Scorer& scorer, const Limits& counts)
      : groups_(groups),
        blocks_(blocks),
        searched_(std::move(searched)),
        scorer_(scorer),
        counts_(counts) {}
  // The strings from `first` on are runs of changed bytes of groups that
  // carry context, whose candidates `byContext` counts.
  void ScoreChangedRuns(std::size_t first, Scorer& byContext) {
    firstRun_ = first;
    byContext_ = &byContext;
  }

  // The search string `string` stands at `at`; false once it is of no more use.
  bool OnHit(std::size_t string, std::uint64_t at, const PassWindow& window);
  // The string stands at `count` places from `first` in a run of its byte;
  // true when that settles its group: more places than allowed.
  bool Settle(std::size_t string, std::uint64_t first, std::uint64_t count);

 private:
  bool OnKeyHit(const Searched& key, std::uint64_t at, const PassWindow& window);
  bool OnSeedHit(std::size_t group, std::uint64_t at, const PassWindow& window);
  bool OnOriginalHit(std::size_t group, std::uint64_t start, std::uint64_t at,
                     const PassWindow& window);
  std::uint64_t ContextScore(const Group& group, std::uint64_t at, const PassWindow& window) const;
  bool Stands(const Group& group, std::int64_t delta, const PassWindow& window) const;
  bool OnRunHit(std::size_t string, std::uint64_t at, const PassWindow& window);

  const std::vector<Group>& groups_;
  const std::vector<Block>& blocks_;
  // For each search string: its group, and with ORIGINAL, where in ORIGINAL
  // it starts (the group's own bytes start at the group).
  const std::vector<Searched> searched_;
  Scorer& scorer_;
  const Limits counts_;
  std::size_t firstRun_ = SIZE_MAX;
  Scorer* byContext_ = nullptr;
};

}  // namespace hexmend::kit
