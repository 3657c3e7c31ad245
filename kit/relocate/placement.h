// Relocate's scores and decisions, each the output of a stage of its own:
// the tally of a group's candidates as the search counts them, the place
// the tally decides, and the refusal of placed groups whose new ranges
// overlap. Groups are only read here.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kit/relocate/groups.h"

namespace hexmend::kit {

// The three smallest of the positions given, in order. Positions in a
// target fit in 32 bits (a patch describes at most 2,147,483,647 bytes), and
// a hundred thousand groups keep one each.
class SmallestThree {
 public:
  void Clear() { held_ = 0; }
  void Insert(std::uint64_t at) {
    std::size_t i = held_ < at_.size() ? held_++ : at_.size();
    for (; i > 0 && at_[i - 1] > at; --i) {
      if (i < at_.size()) at_[i] = at_[i - 1];
    }
    if (i < at_.size()) at_[i] = static_cast<std::uint32_t>(at);
  }
  std::size_t size() const { return held_; }
  const std::uint32_t* begin() const { return at_.data(); }
  const std::uint32_t* end() const { return at_.data() + held_; }
  std::uint64_t front() const { return at_[0]; }

 private:
  std::array<std::uint32_t, 3> at_{};
  std::uint8_t held_ = 0;
};

// What the search found for a group; its counts and positions fit in 32
// bits, as a target's positions do.
struct Tally {
  bool counted = false;  // a candidate that counts
  bool seen = false;     // a short group's bytes stand somewhere in its window
  bool tooMany = false;  // more places than allowed
  std::uint32_t places = 0;
  std::uint32_t bestCount = 0;
  std::uint32_t diedAt = UINT32_MAX;  // where its search string was given up
  std::uint64_t best = 0;
  SmallestThree bestAt;  // of the positions with the best score
};

// Counts each candidate into its group's tally.
class Scorer {
 public:
  Scorer(std::size_t groups, std::uint64_t minMatch, std::uint64_t maxPlaces)
      : tallies_(groups), minMatch_(minMatch), maxPlaces_(maxPlaces) {}
  // A candidate of group `g` at `at` with `score` bytes agreeing.
  void Count(std::size_t g, std::uint64_t at, std::uint64_t score);
  Tally& operator[](std::size_t g) { return tallies_[g]; }
  const Tally& operator[](std::size_t g) const { return tallies_[g]; }

 private:
  std::vector<Tally> tallies_;
  const std::uint64_t minMatch_;
  const std::uint64_t maxPlaces_;
};

enum class Placed { No, Searched, BetweenNeighbours };

enum class Refusal {
  None,
  TooShortToSearch,
  NotFound,
  TooManyPlaces,
  TooShort,
  Ambiguous,
  Overlaps
};

// Where a group goes, or why it goes nowhere.
struct Placement {
  Placed placed = Placed::No;
  std::int64_t delta = 0;
  std::uint64_t score = 0;
  Refusal why = Refusal::None;
  int overlapsLine = 0;  // Overlaps: the first OFS line of the group it overlaps
};

// What the decision on one group goes by besides its tally.
struct DecisionInput {
  bool withOriginal = false;
  bool blockHasSeed = false;
  bool isSeed = false;
  std::uint64_t start = 0;  // the group's
  std::uint64_t minMatch = 0;
};

// The one best place of at least --min-match agreeing bytes, or the refusal.
Placement Decide(const Tally& tally, const DecisionInput& input);

// Placed groups whose new ranges overlap are both refused, each naming the
// lowest other group it overlaps.
void RefuseOverlaps(const std::vector<Group>& groups, const std::vector<Record>& records,
                    std::vector<Placement>& placements);

}  // namespace hexmend::kit
