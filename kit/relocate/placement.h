// Relocate's scores and decisions, each the output of a stage of its own:
// the tally of a group's candidates as the search counts them, the place
// the tally decides, and the refusal of placed groups whose new ranges
// overlap. Groups are only read here.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kit/relocate/groups.h"

namespace hexmend::kit {

// A candidate place and the bytes that agree there. Positions in a target
// fit in 32 bits (a patch describes at most 2,147,483,647 bytes), and so do
// scores, which never pass the file's size.
struct Candidate {
  std::uint32_t at = 0;
  std::uint32_t score = 0;
};

// The best few candidates given, best first, the lower position first
// among equals: enough to name a tie, to tell a near one and to let the
// file's map rule out the best without losing the next.
class Leaders {
 public:
  static constexpr std::size_t kKept = 4;
  void Clear() { held_ = 0; }
  void Insert(std::uint64_t at, std::uint64_t score);
  std::size_t size() const { return held_; }
  bool Holds(std::uint64_t at) const {
    return std::any_of(begin(), end(), [&](const Candidate& c) { return c.at == at; });
  }
  const Candidate* begin() const { return kept_.data(); }
  const Candidate* end() const { return kept_.data() + held_; }
  const Candidate& operator[](std::size_t i) const { return kept_[i]; }

 private:
  std::array<Candidate, kKept> kept_{};
  std::uint8_t held_ = 0;
};

// What the search found for a group; its counts and positions fit in 32
// bits, as a target's positions do.
struct Tally {
  bool counted = false;  // a candidate that counts
  bool seen = false;     // a short group's bytes stand somewhere in its window
  bool tooMany = false;  // more places than allowed
  std::uint32_t places = 0;
  std::uint32_t bestCount = 0;        // places with the best score
  std::uint32_t diedAt = UINT32_MAX;  // where its search string was given up
  std::uint64_t best = 0;
  Leaders leaders;
};

// Counts each candidate into its group's tally.
class Scorer {
 public:
  Scorer(std::size_t groups, std::uint64_t minMatch, std::uint64_t maxPlaces)
      : tallies_(groups), minMatch_(minMatch), maxPlaces_(maxPlaces) {}
  // A candidate of group `g` at `at` with `score` bytes agreeing.
  void Count(std::size_t g, std::uint64_t at, std::uint64_t score);
  // Whether `more` places of at least --min-match bytes from `at` on give
  // group `g` more than allowed; if so its tally says so, given up at `at`.
  bool Overflows(std::size_t g, std::uint64_t more, std::uint64_t at);
  Tally& operator[](std::size_t g) { return tallies_[g]; }
  const Tally& operator[](std::size_t g) const { return tallies_[g]; }

 private:
  std::vector<Tally> tallies_;
  const std::uint64_t minMatch_;
  const std::uint64_t maxPlaces_;
};

// Searched: by the search's tally; Confirmed: where the strings around it
// put it and its bytes stand; ByContext: where its changed bytes stand and
// most of its context agrees.
enum class Placed { No, Searched, Confirmed, BetweenNeighbours, ByContext };

enum class Refusal {
  None,
  TooShortToSearch,
  NotFound,
  TooManyPlaces,
  TooShort,
  Ambiguous,
  NearTie,
  AgainstMap,
  AgainstNeighbours,
  AlreadyApplied,
  Overlaps,
  LookAlikeImage,
  Unconfirmed,
  LoneMove,
  ContextOutside
};

// The moves a group is held to, both inclusive.
struct MoveBand {
  std::int64_t low = 0;
  std::int64_t high = 0;
  bool Holds(std::int64_t move, std::int64_t tolerance) const {
    return move >= low - tolerance && move <= high + tolerance;
  }
};

// How far a move may stray from the moves around it: what an edited
// instruction or two shifts, less than the smallest function apart.
inline constexpr std::int64_t kMoveTolerance = 8;
// How many more bytes must agree at the best place than at the next one
// where nothing else tells them apart: look-alike functions differ in a
// byte or two of a call's displacement.
inline constexpr std::uint64_t kNearTieMargin = 16;

// Where a group goes, or why it goes nowhere.
struct Placement {
  Placed placed = Placed::No;
  std::int64_t delta = 0;
  std::uint64_t score = 0;
  Refusal why = Refusal::None;
  int overlapsLine = 0;         // Overlaps: the first OFS line of the group it overlaps
  std::uint64_t lookAlike = 0;  // LookAlikeImage: where ORIGINAL holds its look-alike
  // Ambiguous, NearTie: the places that compete, best first, and how many
  // (rivalsMore: perhaps more than counted).
  std::array<Candidate, 3> rivals{};
  std::uint32_t rivalCount = 0;
  std::uint32_t rivalsKnown = 0;  // of `rivals`, those set
  bool rivalsMore = false;
  // Where the file's map had evidence around it, the moves it allows;
  // AgainstNeighbours: the moves of the records around it; Unconfirmed, and
  // AgainstMap where the strings around it named moves, those moves.
  MoveBand around;
  bool mapped = false;
};

// What the decision on one group goes by besides its tally.
struct DecisionInput {
  bool withOriginal = false;
  bool blockHasSeed = false;
  bool isSeed = false;
  std::uint64_t start = 0;  // the group's
  std::uint64_t minMatch = 0;
  // With ORIGINAL: the moves the file's map allows around the group, where
  // it has evidence.
  std::optional<MoveBand> map;
};

// Refuses the placement for places that agree within kNearTieMargin of each
// other, naming them: ambiguous where the best two agree alike, else a near
// tie; `more`: there may be more than those named. Its other fields stay.
void RefuseAmong(std::vector<Candidate> rivals, bool more, Placement& placement);

// The one best place of at least --min-match agreeing bytes, or the refusal.
// With ORIGINAL, a place the map contradicts is never taken, and the best
// must beat the next by kNearTieMargin bytes.
Placement Decide(const Tally& tally, const DecisionInput& input);

// A group placed by the search where the map had no evidence, whose move
// strays from the moves of the nearest groups the search placed before and
// after it, is refused: one record landing in another function.
void RefuseAgainstNeighbours(std::vector<Placement>& placements);

// Without ORIGINAL, the bytes of one group alone are enough to move it
// only when there are this many of them: shorter strings of code stand
// again by chance in another function.
inline constexpr std::uint64_t kLoneMoveBytes = 32;

// Without ORIGINAL, a group the search moved must be confirmed: by the
// nearest group placed outside its block on either side, moved as far;
// where another block moved otherwise, it is refused as against them; where
// no other block was placed, by a run of its block's groups or by
// kLoneMoveBytes of its own. --window, bounding every move, confirms all.
void RefuseLoneMoves(const std::vector<Group>& groups, bool windowGiven,
                     std::vector<Placement>& placements);

// Placed groups whose new ranges overlap are both refused, each naming the
// lowest other group it overlaps.
void RefuseOverlaps(const std::vector<Group>& groups, const std::vector<Record>& records,
                    std::vector<Placement>& placements);

}  // namespace hexmend::kit
