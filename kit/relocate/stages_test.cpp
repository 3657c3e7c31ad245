// Relocate's pure stages held in a table each: groups from the records, the
// decision on a tally, the confirmation by the strings around a group, the
// refusal of lone moves and of overlapping places, the place of a group
// that carries context and the context taken from TARGET, and the place of
// a window's shared key.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kit/relocate/byte_search.h"
#include "kit/relocate/confirmation.h"
#include "kit/relocate/context_match.h"
#include "kit/relocate/file_map.h"
#include "kit/relocate/groups.h"
#include "kit/relocate/placement.h"
#include "kit/relocate/search_plan.h"
#include "kit/relocate/target_proof.h"
#include "tests/memory_file_system.h"

namespace hexmend::kit {
namespace {

Record Make(std::uint32_t offset, int line, std::vector<std::uint8_t> before,
            std::vector<std::uint8_t> after) {
  Record record;
  record.offset = offset;
  record.line = line;
  record.count = static_cast<std::uint8_t>(before.size());
  std::copy(before.begin(), before.end(), record.before.begin());
  std::copy(after.begin(), after.end(), record.after.begin());
  return record;
}

TEST(RelocateStagesTest, RecordsThatOverlapOrTouchFormOneGroupWithEachPlacesFirstOldByte) {
  const struct {
    const char* name;
    std::vector<Record> records;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> groups;
    std::vector<std::uint8_t> firstGroupBytes;
    int contradictingLine;  // 0: none
  } cases[] = {
      {"apart", {Make(0, 5, {1}, {2}), Make(10, 8, {3}, {4})}, {{0, 1}, {10, 11}}, {1}, 0},
      {"touching", {Make(0, 5, {1}, {2}), Make(1, 8, {3}, {4})}, {{0, 2}}, {1, 3}, 0},
      // The second stands on the first's new byte: chained, and its old byte
      // is the first's new one, not the file's.
      {"chained", {Make(0, 5, {1, 2}, {7, 8}), Make(1, 8, {8}, {9})}, {{0, 2}}, {1, 2}, 0},
      {"contradicting", {Make(0, 5, {1, 2}, {7, 8}), Make(1, 8, {2}, {9})}, {{0, 2}}, {1, 2}, 8},
      // Read in file order, whatever their offsets.
      {"backwards", {Make(4, 5, {1}, {2}), Make(0, 8, {3}, {4})}, {{0, 1}, {4, 5}}, {3}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Grouping grouping;
    const Record* contradicting = FormGroups(c.records, grouping);
    EXPECT_EQ(contradicting == nullptr ? 0 : contradicting->line, c.contradictingLine);
    ASSERT_EQ(grouping.groups.size(), c.groups.size());
    for (std::size_t g = 0; g < c.groups.size(); ++g) {
      EXPECT_EQ(grouping.groups[g].start, c.groups[g].first);
      EXPECT_EQ(grouping.groups[g].end, c.groups[g].second);
    }
    const Group& first = grouping.groups.front();
    EXPECT_EQ(std::vector<std::uint8_t>(first.bytes.begin(), first.bytes.end()), c.firstGroupBytes);
  }
}

TEST(RelocateStagesTest, ATallyDecidesOnePlaceOrSaysWhyNot) {
  // The tally of candidates counted in turn, of at most `most` places.
  const auto tallyOf = [](std::vector<std::pair<std::uint64_t, std::uint64_t>> candidates,
                          std::uint64_t most) {
    Scorer scorer(1, 8, most);
    for (const auto& [at, score] : candidates) scorer.Count(0, at, score);
    return scorer[0];
  };
  const auto tally = [&](std::vector<std::pair<std::uint64_t, std::uint64_t>> candidates) {
    return tallyOf(std::move(candidates), 3);
  };
  const auto manyTally = [&](std::vector<std::pair<std::uint64_t, std::uint64_t>> candidates) {
    return tallyOf(std::move(candidates), 10);
  };
  const DecisionInput searched{
      .withOriginal = true, .start = 100, .minMatch = 8, .map = std::nullopt};
  const struct {
    const char* name;
    Tally tally;
    DecisionInput input;
    Refusal why;
    std::int64_t delta;
  } cases[] = {
      {"one best", tally({{140, 30}, {300, 9}}), searched, Refusal::None, 40},
      // Look-alikes a byte apart: with ORIGINAL a near tie is no decision.
      {"a near tie", tally({{140, 12}, {300, 9}}), searched, Refusal::NearTie, 0},
      {"a near tie below --min-match", tally({{140, 12}, {300, 7}}), searched, Refusal::None, 40},
      {"a near tie without ORIGINAL",
       tally({{140, 12}, {300, 9}}),
       {.blockHasSeed = true, .isSeed = true, .start = 100, .minMatch = 8, .map = std::nullopt},
       Refusal::None,
       40},
      {"the map rules out a place far behind",
       tally({{140, 10}, {300, 30}}),
       {.withOriginal = true, .start = 100, .minMatch = 8, .map = MoveBand{190, 210}},
       Refusal::None,
       200},
      // The map filters a band but names no point: a place it rules out
      // that agrees within the margin still rivals the one it allows.
      {"the map rules out the best",
       tally({{140, 20}, {300, 12}}),
       {.withOriginal = true, .start = 100, .minMatch = 8, .map = MoveBand{190, 210}},
       Refusal::NearTie,
       0},
      {"the map rules out all",
       tally({{140, 20}, {300, 12}}),
       {.withOriginal = true, .start = 100, .minMatch = 8, .map = MoveBand{100, 180}},
       Refusal::AgainstMap,
       40},
      {"a near tie the map would part",
       tally({{140, 12}, {300, 11}}),
       {.withOriginal = true, .start = 100, .minMatch = 8, .map = MoveBand{36, 44}},
       Refusal::NearTie,
       0},
      {"a tie", tally({{140, 12}, {300, 12}}), searched, Refusal::Ambiguous, 0},
      {"too few agree", tally({{140, 7}}), searched, Refusal::TooShort, 0},
      {"too few agree at many places", tally({{140, 7}, {150, 7}, {160, 7}, {170, 7}, {180, 7}}),
       searched, Refusal::TooShort, 0},
      {"nowhere", Tally{}, searched, Refusal::NotFound, 0},
      {"too many places", tally({{1, 9}, {2, 9}, {3, 9}, {4, 9}}), searched, Refusal::TooManyPlaces,
       0},
      // The best four leave no room for a second place the map allows that
      // ties with the one it keeps: a tie, whatever their positions.
      {"a tie in the band the leaders had no room for",
       manyTally({{500, 30}, {510, 30}, {520, 30}, {140, 20}, {150, 20}}),
       {.withOriginal = true, .start = 100, .minMatch = 8, .map = MoveBand{30, 60}},
       Refusal::Ambiguous,
       0},
      {"a near tie in the band the leaders had no room for",
       manyTally({{500, 30}, {510, 30}, {140, 24}, {600, 20}, {150, 18}}),
       {.withOriginal = true, .start = 100, .minMatch = 8, .map = MoveBand{30, 60}},
       Refusal::NearTie,
       0},
      {"no seed, no original",
       tally({{140, 12}}),
       {.start = 100, .minMatch = 8, .map = std::nullopt},
       Refusal::TooShortToSearch,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Placement placement = Decide(c.tally, c.input);
    EXPECT_EQ(placement.why, c.why);
    EXPECT_EQ(placement.delta, c.delta);
    EXPECT_EQ(placement.placed, c.why == Refusal::None ? Placed::Searched : Placed::No);
  }
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

std::vector<std::uint8_t> Spliced(std::vector<std::uint8_t> bytes, std::size_t at,
                                  std::size_t removed, const std::vector<std::uint8_t>& inserted) {
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + removed));
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
  return bytes;
}

// The strings around a group name where it went, and its old bytes, with
// ORIGINAL's around them, must stand there: a group of four bytes at 3000 of
// random bytes, and TARGET made of them in the ways code changes.
TEST(RelocateStagesTest, TheStringsAroundAGroupNameItsPlaceAndItsBytesConfirmIt) {
  const std::vector<std::uint8_t> original = RandomBytes(8192, 11);
  const std::vector<std::uint8_t> shifted = Spliced(original, 1000, 0, RandomBytes(100, 12));
  // Shifted, the group's place changed 20 bytes after it, and a copy of
  // 20 bytes each side of it 200 bytes further on: 56 bytes agree at its
  // place and 44 at the copy, too near for the search to tell.
  std::vector<std::uint8_t> lookAlikeFurther = shifted;
  lookAlikeFurther[3100 + 24] ^= 1;
  std::copy(original.begin() + 2980, original.begin() + 3024, lookAlikeFurther.begin() + 3280);
  // 200 bytes inserted just after its place: the strings before it moved
  // by 100, those after by 300, and its old bytes stand at both moves.
  std::vector<std::uint8_t> twoPlaces = Spliced(shifted, 3104, 0, RandomBytes(200, 13));
  std::copy(original.begin() + 2990, original.begin() + 3004, twoPlaces.begin() + 3290);
  // A guard of five bytes in front of the group's old bytes: their place
  // and the strings before it say one move, the old bytes another.
  const std::vector<std::uint8_t> guarded = Spliced(original, 3000, 0, RandomBytes(5, 14));
  // A table of 16-byte look-alikes (a load, a return, padding) around the
  // group, each told apart by one byte of the load's displacement, which in
  // TARGET has the value of the entry two before: every string of the table
  // stands once in each file, moved by -32, but only by that byte.
  std::vector<std::uint8_t> table = original;
  std::vector<std::uint8_t> tableMoved = original;
  for (std::size_t entry = 1000; entry + 16 <= 5000; entry += 16) {
    const std::uint8_t row[16] = {0x48, 0x8D, 0x05, 0, 0x22, 0, 0xC3, 0x0F,
                                  0x1F, 0x84, 0,    0, 0,    0, 0,    0};
    std::copy(std::begin(row), std::end(row), table.begin() + static_cast<std::ptrdiff_t>(entry));
    std::copy(std::begin(row), std::end(row),
              tableMoved.begin() + static_cast<std::ptrdiff_t>(entry));
    table[entry + 3] = static_cast<std::uint8_t>(entry / 16);
    tableMoved[entry + 3] = static_cast<std::uint8_t>(entry / 16 + 2);
  }
  // ORIGINAL of one short string repeated: nothing stands once.
  std::vector<std::uint8_t> repeated(8192);
  for (std::size_t i = 0; i < repeated.size(); ++i) repeated[i] = static_cast<std::uint8_t>(i % 16);
  const struct {
    const char* name;
    const std::vector<std::uint8_t>& original;
    std::vector<std::uint8_t> target;
    MoveBand band;
    Confirmed how;
    std::int64_t delta;
    std::uint64_t score;
  } cases[] = {
      {"moved as the map says", original, shifted, {100, 100}, Confirmed::Placed, 100, 68},
      {"a look-alike in the band agreeing nearly as much",
       original,
       lookAlikeFurther,
       {0, 400},
       Confirmed::Placed,
       100,
       4 + 32 + 20},
      {"a move the map's band misses by 24 bytes",
       original,
       shifted,
       {124, 200},
       Confirmed::Placed,
       100,
       68},
      {"old bytes at both places named",
       original,
       twoPlaces,
       {100, 300},
       Confirmed::LookAlikes,
       0,
       0},
      {"a guard before the old bytes", original, guarded, {0, 5}, Confirmed::Unconfirmed, 0, 0},
      {"look-alikes told apart by one byte",
       table,
       tableMoved,
       {0, 0},
       Confirmed::Unconfirmed,
       0,
       0},
      {"nothing stands once", repeated, repeated, {0, 0}, Confirmed::NoEvidence, 0, 0},
      {"a band too wide to look through",
       original,
       shifted,
       {0, 100000},
       Confirmed::NoEvidence,
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> old(c.original.begin() + 3000, c.original.begin() + 3004);
    const Neighbourhood group{
        .start = 3000, .old = old, .band = c.band, .context = 32, .minMatch = 8};
    HeldProbe originalProbe(c.original);
    HeldProbe targetProbe(c.target);
    NeighbourWindows windows;
    ASSERT_EQ(windows.ReadOriginal(group, originalProbe), kIoOk);
    ASSERT_EQ(windows.ReadTarget(targetProbe), kIoOk);
    const Confirmation confirmation = Confirm(group, windows);
    EXPECT_EQ(confirmation.how, c.how);
    if (c.how != Confirmed::Placed) continue;
    EXPECT_EQ(confirmation.delta, c.delta);
    EXPECT_EQ(confirmation.score, c.score);
  }
}

// A neighbour string counts where it stands once in a window and nowhere
// there but for two bytes or fewer, wherever in the window the copies lie:
// at its ends, across the 64 positions looked at together, in a window
// shorter than them.
TEST(RelocateStagesTest, AStringStandsOnceOnlyWithNoCopyNearIt) {
  struct Copy {
    std::size_t at;
    std::vector<std::size_t> changed;  // of the string's bytes
  };
  const struct {
    const char* name;
    std::size_t size;
    std::size_t string;
    std::vector<Copy> copies;
    std::optional<std::uint64_t> sole;
  } cases[] = {
      {"alone, first in the window", 5000, 0, {}, 0},
      {"alone, last in the window", 5000, 4988, {}, 4988},
      {"alone in a window of its size", 12, 0, {}, 0},
      {"alone in a window of 40 bytes", 40, 20, {}, 20},
      {"an exact copy", 5000, 2000, {{4988, {}}}, std::nullopt},
      {"a copy but for a byte, first", 5000, 2000, {{0, {7}}}, std::nullopt},
      {"a copy but for two bytes across a block's end", 5000, 2000, {{57, {1, 6}}}, std::nullopt},
      {"its last piece whole, in the last block only", 5000, 2000, {{4986, {0, 5}}}, std::nullopt},
      {"a copy but for two bytes, last", 5000, 2000, {{4988, {3, 11}}}, std::nullopt},
      {"a copy but for a byte in a window of 40 bytes", 40, 0, {{26, {11}}}, std::nullopt},
      {"three bytes differ, one in each piece",
       5000,
       2000,
       {{100, {0, 4, 8}}, {4988, {3, 7, 11}}},
       2000},
      {"three bytes differ in one piece", 5000, 2000, {{64, {4, 5, 6}}}, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> window = RandomBytes(c.size, 31);
    const auto at = static_cast<std::ptrdiff_t>(c.string);
    std::vector<std::uint8_t> string(window.begin() + at, window.begin() + at + 12);
    for (const Copy& copy : c.copies) {
      std::copy(string.begin(), string.end(),
                window.begin() + static_cast<std::ptrdiff_t>(copy.at));
      for (const std::size_t i : copy.changed) window[copy.at + i] ^= 0x5A;
    }
    EXPECT_EQ(SoleCopyIn(window, NeighbourString(string.data())), c.sole);
  }
}

// A place in TARGET that ORIGINAL's own look-alike of the group, which did
// not move, explains as well is that look-alike's image, never the group's
// place, whatever the search found there.
TEST(RelocateStagesTest, APlaceThatAnUnmovedLookAlikeExplainsIsNotTheGroups) {
  std::vector<std::uint8_t> original = RandomBytes(8192, 21);
  std::copy(original.begin() + 2960, original.begin() + 3040, original.begin() + 3160);
  // The group's own place changed; its look-alike 200 bytes on stands.
  std::vector<std::uint8_t> target = original;
  target[3001] ^= 1;
  const std::vector<std::uint8_t> old(original.begin() + 3000, original.begin() + 3004);
  const Neighbourhood group{
      .start = 3000, .old = old, .band = {0, 200}, .context = 32, .minMatch = 8};
  HeldProbe originalProbe(original);
  HeldProbe targetProbe(target);
  NeighbourWindows windows;
  ASSERT_EQ(windows.ReadOriginal(group, originalProbe), kIoOk);
  ASSERT_EQ(windows.ReadTarget(targetProbe), kIoOk);
  EXPECT_EQ(windows.LookAlikeOf(3200), std::optional<std::uint64_t>(3200));
  EXPECT_EQ(windows.LookAlikeOf(3000), std::nullopt);
  Placement searched;
  searched.placed = Placed::Searched;
  searched.delta = 200;
  searched.mapped = true;
  searched.around = {0, 200};
  const Placement settled = Settle(Confirmation{}, windows, searched);
  EXPECT_EQ(settled.why, Refusal::LookAlikeImage);
  EXPECT_EQ(settled.lookAlike, 3200u);
  // The strings around it name no move its old bytes stand at: the search's
  // place elsewhere goes against them, one among them is unconfirmed.
  Confirmation unconfirmed{.how = Confirmed::Unconfirmed, .named = {0, 0}};
  EXPECT_EQ(Settle(unconfirmed, windows, searched).why, Refusal::AgainstMap);
  searched.delta = 4;
  EXPECT_EQ(Settle(unconfirmed, windows, searched).why, Refusal::Unconfirmed);
}

// Without ORIGINAL a group the search moved is refused unless the nearest
// group placed outside its block moved alike; where none was placed, a run
// of its block or 32 bytes of its own confirm it; --window confirms all.
TEST(RelocateStagesTest, AMoveWithoutEvidenceIsRefused) {
  // A group of `size` bytes at `at`, of records of 16 bytes or fewer that
  // touch.
  const auto group = [](std::uint32_t at, std::size_t size) {
    std::vector<Record> records;
    for (std::size_t done = 0; done < size; done += 16) {
      const std::size_t count = std::min<std::size_t>(16, size - done);
      records.push_back(Make(at + static_cast<std::uint32_t>(done), 5,
                             std::vector<std::uint8_t>(count, 1),
                             std::vector<std::uint8_t>(count, 2)));
    }
    return records;
  };
  const auto groups = [&](std::initializer_list<std::vector<Record>> each) {
    std::vector<Record> records;
    for (const std::vector<Record>& one : each)
      records.insert(records.end(), one.begin(), one.end());
    return records;
  };
  constexpr Refusal kKept = Refusal::None;
  const struct {
    const char* name;
    std::vector<Record> records;
    std::vector<std::pair<std::int64_t, std::uint64_t>> placed;  // delta, score
    bool windowGiven;
    std::vector<Refusal> why;
  } cases[] = {
      {"alone and moved", group(100, 16), {{4096, 16}}, false, {Refusal::LoneMove}},
      {"alone in place", group(100, 16), {{0, 16}}, false, {kKept}},
      {"alone with 32 bytes", group(100, 32), {{4096, 32}}, false, {kKept}},
      {"alone within --window", group(100, 16), {{4096, 16}}, true, {kKept}},
      {"a run of its block", group(100, 16), {{4096, 28}}, false, {kKept}},
      {"other blocks moved alike",
       groups({group(100, 12), group(9000, 12)}),
       {{256, 12}, {256, 12}},
       false,
       {kKept, kKept}},
      {"other blocks moved apart",
       groups({group(100, 12), group(9000, 12)}),
       {{256, 12}, {1024, 12}},
       false,
       {Refusal::AgainstNeighbours, Refusal::AgainstNeighbours}},
      // 40 bytes of its own, but the blocks around it moved otherwise.
      {"a long group against the others",
       groups({group(100, 40), group(9000, 12), group(20000, 12)}),
       {{-300, 40}, {-600, 12}, {-600, 12}},
       false,
       {Refusal::AgainstNeighbours, kKept, kKept}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Grouping grouping;
    ASSERT_EQ(FormGroups(c.records, grouping), nullptr);
    FormBlocks(grouping.groups, 4096);
    std::vector<Placement> placements(c.placed.size());
    for (std::size_t g = 0; g < placements.size(); ++g) {
      placements[g].placed = Placed::Searched;
      placements[g].delta = c.placed[g].first;
      placements[g].score = c.placed[g].second;
    }
    RefuseLoneMoves(grouping.groups, c.windowGiven, placements);
    for (std::size_t g = 0; g < placements.size(); ++g) EXPECT_EQ(placements[g].why, c.why[g]) << g;
  }
}

// A group of 40 bytes at 100 that carries context, its changed bytes found
// at the places its run's candidates name, and a group of 4 at 1000 that
// the search placed (or not). Without ORIGINAL, the best place by context
// is taken only when it agrees on 24 bytes, beats the next by 16, its
// context agrees in TARGET for 4 bytes on each side of the change, and no
// group placed beside it moved otherwise; within the margin it is
// ambiguous, and a place found whole is held to the same.
TEST(RelocateStagesTest, AGroupThatCarriesContextIsPlacedWhereItsContextPartsItFromEveryOther) {
  std::vector<std::uint8_t> old(40, 7);
  std::vector<std::uint8_t> made = old;
  made[20] = 9;  // and 22, leaving 21 as it was
  made[22] = 9;
  const std::vector<Record> records = {
      Make(100, 5, {old.begin(), old.begin() + 25}, {made.begin(), made.begin() + 25}),
      Make(125, 8, {old.begin() + 25, old.end()}, {made.begin() + 25, made.end()}),
      Make(1000, 11, {1, 2, 3, 4}, {5, 6, 7, 8})};
  constexpr std::int64_t kAlone = INT64_MIN;
  // Where TARGET at 164 differs from the old bytes, if anywhere.
  constexpr std::size_t kBeforeTheChange = 19;
  constexpr std::size_t kBetweenTheChanges = 21;
  constexpr std::size_t kNowhere = 0;
  const auto refused = [](Refusal why) {
    Placement placement;
    placement.why = why;
    return placement;
  };
  Placement wholeAt64;
  wholeAt64.placed = Placed::Searched;
  wholeAt64.delta = 64;
  wholeAt64.score = 40;
  const struct {
    const char* name;
    std::vector<Candidate> candidates;  // where the run stands, and how many bytes agree
    Placement search;                   // what the whole bytes' search decided
    std::int64_t neighbourMove;         // kAlone: the other group was not placed
    std::size_t differs;                // kBeforeTheChange, kBetweenTheChanges or kNowhere
    Placed placed;
    Refusal why;
  } cases[] = {
      {"confirmed by the neighbour",
       {{164, 37}, {900, 20}},
       refused(Refusal::NotFound),
       64,
       kNowhere,
       Placed::ByContext,
       Refusal::None},
      {"alone, parted from every other place",
       {{164, 37}, {900, 20}},
       refused(Refusal::NotFound),
       kAlone,
       kNowhere,
       Placed::ByContext,
       Refusal::None},
      {"the neighbour moved otherwise",
       {{164, 37}},
       refused(Refusal::NotFound),
       128,
       kNowhere,
       Placed::No,
       Refusal::NotFound},
      {"too few bytes agree",
       {{164, 23}},
       refused(Refusal::NotFound),
       64,
       kNowhere,
       Placed::No,
       Refusal::TooShort},
      {"a look-alike within the margin",
       {{164, 37}, {900, 22}},
       refused(Refusal::NotFound),
       kAlone,
       kNowhere,
       Placed::No,
       Refusal::NearTie},
      {"the code beside the change is another's",
       {{164, 37}},
       refused(Refusal::NotFound),
       kAlone,
       kBeforeTheChange,
       Placed::No,
       Refusal::NotFound},
      {"a byte the change leaves as it was stands otherwise",
       {{164, 37}},
       refused(Refusal::NotFound),
       kAlone,
       kBetweenTheChanges,
       Placed::No,
       Refusal::NotFound},
      {"found whole, a look-alike within the margin",
       {{164, 40}, {900, 30}},
       wholeAt64,
       kAlone,
       kNowhere,
       Placed::No,
       Refusal::NearTie},
      {"found whole, parted from every other place",
       {{164, 40}, {900, 20}},
       wholeAt64,
       kAlone,
       kNowhere,
       Placed::Searched,
       Refusal::None},
      {"a tie the search refused",
       {{164, 37}},
       refused(Refusal::Ambiguous),
       64,
       kNowhere,
       Placed::No,
       Refusal::Ambiguous},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Grouping grouping;
    ASSERT_EQ(FormGroups(records, grouping), nullptr);
    FormBlocks(grouping.groups, 4096);
    ASSERT_EQ(grouping.groups.size(), 2u);
    EXPECT_TRUE(grouping.groups[0].CarriesContext());
    EXPECT_FALSE(grouping.groups[1].CarriesContext());
    Scorer byContext(2, kLoneMoveBytes, 1000);
    for (const Candidate& candidate : c.candidates)
      byContext.Count(0, candidate.at, candidate.score);
    std::vector<Placement> placements(2);
    placements[0] = c.search;
    if (c.neighbourMove != kAlone) {
      placements[1].placed = Placed::Searched;
      placements[1].delta = c.neighbourMove;
    }
    std::vector<std::uint8_t> target(2000, 0);
    std::copy(old.begin(), old.end(), target.begin() + 164);
    if (c.differs != kNowhere) target[164 + c.differs] = 0;
    HeldProbe targetProbe(target);
    ASSERT_EQ(PlaceByContext(grouping.groups, byContext, targetProbe, placements), kIoOk);
    EXPECT_EQ(placements[0].placed, c.placed);
    EXPECT_EQ(placements[0].why, c.why);
    if (c.placed == Placed::ByContext) {
      EXPECT_EQ(placements[0].delta, 64);
      EXPECT_EQ(placements[0].score, 37u);
    }
    if (c.why == Refusal::NearTie) {
      EXPECT_EQ(placements[0].rivalsKnown, 2u);
      EXPECT_EQ(placements[0].rivals[1].at, 900u);
    }
  }
}

// With ORIGINAL the records are cut to their changed bytes, and a record of
// context only goes with the group nearest it; once placed, each context
// byte that differs in TARGET is taken from it, old and new alike, and no
// changed byte ever is.
TEST(RelocateStagesTest, ContextThatDiffersInTargetIsTakenFromItAndChangedBytesNever) {
  const std::vector<Record> records = {
      Make(10, 5, {1, 2, 3, 4, 5}, {1, 2, 9, 4, 5}),  // one change, in context
      Make(15, 8, {6, 7, 8}, {6, 7, 8}),              // context only
      Make(40, 11, {3, 3}, {3, 4})};                  // a change at its end
  const std::vector<Record> cut = CutToChanges(records);
  EXPECT_EQ(cut[0].offset, 12u);
  EXPECT_EQ(cut[0].count, 1);
  EXPECT_EQ(cut[0].before[0], 3);
  EXPECT_EQ(cut[1].count, 0);
  EXPECT_EQ(cut[2].offset, 41u);
  EXPECT_EQ(cut[2].count, 1);
  Grouping grouping;
  ASSERT_EQ(FormGroups(cut, grouping), nullptr);
  ASSERT_EQ(grouping.groups.size(), 2u);
  std::vector<std::size_t> groupOf = {0, SIZE_MAX, 1};
  FollowNearestGroups(cut, records, grouping.groups, groupOf);
  EXPECT_EQ(groupOf[1], 0u);
  {
    // A record of context only, just after one change and ending nearer
    // the next: it follows the one it starts beside, by where it stands.
    const std::vector<std::uint8_t> twenty(20, 6);
    const std::vector<Record> between = {Make(10, 5, {1, 2}, {1, 9}), Make(12, 8, twenty, twenty),
                                         Make(38, 11, {3, 3}, {3, 4})};
    const std::vector<Record> cutBetween = CutToChanges(between);
    EXPECT_EQ(cutBetween[1].offset, 12u);
    EXPECT_EQ(cutBetween[1].count, 0);
    Grouping groups;
    ASSERT_EQ(FormGroups(cutBetween, groups), nullptr);
    std::vector<std::size_t> followed = {0, SIZE_MAX, 1};
    FollowNearestGroups(cutBetween, between, groups.groups, followed);
    EXPECT_EQ(followed[1], 0u);
    // Starting 4 bytes after one change and ending 3 before the next, it
    // goes with the next.
    const std::vector<Record> nearerNext = {
        Make(10, 5, {1, 2}, {1, 9}), Make(16, 8, twenty, twenty), Make(38, 11, {3, 3}, {3, 4})};
    const std::vector<Record> cutNearerNext = CutToChanges(nearerNext);
    Grouping nextGroups;
    ASSERT_EQ(FormGroups(cutNearerNext, nextGroups), nullptr);
    FollowNearestGroups(cutNearerNext, nearerNext, nextGroups.groups, followed);
    EXPECT_EQ(followed[1], 1u);
  }

  // Both moved 100 bytes on: the context around the first change differs in
  // two bytes (one of the context-only record), the second's in none.
  std::vector<std::uint8_t> target(150, 0);
  const std::vector<std::uint8_t> there = {1, 0xEE, 3, 4, 5, 6, 0xDD, 8};
  std::copy(there.begin(), there.end(), target.begin() + 110);
  target[140] = 3;
  target[141] = 3;
  std::vector<Placement> placements(2);
  for (Placement& placement : placements) {
    placement.placed = Placed::Searched;
    placement.delta = 100;
  }
  std::vector<Record> rewritten = records;
  RefuseContextOutside(rewritten, groupOf, target.size(), placements);
  ASSERT_EQ(placements[0].why, Refusal::None);
  HeldProbe probe(target);
  std::vector<std::uint8_t> taken;
  ASSERT_FALSE(TakeContextFromTarget(grouping.groups, placements, groupOf, probe, rewritten, taken)
                   .Failed());
  EXPECT_EQ(taken, (std::vector<std::uint8_t>{1, 1, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(rewritten[0].before.begin(), rewritten[0].before.begin() + 5),
            (std::vector<std::uint8_t>{1, 0xEE, 3, 4, 5}));
  EXPECT_EQ(std::vector<std::uint8_t>(rewritten[0].after.begin(), rewritten[0].after.begin() + 5),
            (std::vector<std::uint8_t>{1, 0xEE, 9, 4, 5}));
  EXPECT_EQ(rewritten[1].before[1], 0xDD);
  EXPECT_EQ(rewritten[1].after[1], 0xDD);

  // Moved so far that the record of context only would end past TARGET.
  placements[0].delta = 134;
  RefuseContextOutside(rewritten, groupOf, 150, placements);
  EXPECT_EQ(placements[0].why, Refusal::ContextOutside);
  EXPECT_EQ(placements[1].why, Refusal::None);
}

// The steps that read TARGET once the search has decided, on a TARGET held
// in a vector: three groups of a block, the middle one unplaced or refused.
TEST(RelocateStagesTest, TargetsBytesPlaceAGroupBetweenNeighboursOrProveItApplied) {
  const std::vector<std::uint8_t> original = RandomBytes(4096, 31);
  const auto bytesAt = [&](std::uint32_t at, std::size_t count) {
    return std::vector<std::uint8_t>(original.begin() + at, original.begin() + at + count);
  };
  const auto flipped = [](std::vector<std::uint8_t> bytes) {
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(byte ^ 0x5A);
    return bytes;
  };
  const std::vector<Record> records = {Make(1000, 5, bytesAt(1000, 8), flipped(bytesAt(1000, 8))),
                                       Make(1100, 8, bytesAt(1100, 4), flipped(bytesAt(1100, 4))),
                                       Make(1200, 11, bytesAt(1200, 8), flipped(bytesAt(1200, 8)))};
  // TARGET: ORIGINAL moved 64 bytes on; then with the middle record applied
  // there; then with every record applied where it was.
  std::vector<std::uint8_t> moved(64, 0xEE);
  moved.insert(moved.end(), original.begin(), original.end());
  std::vector<std::uint8_t> middleApplied = moved;
  std::copy(records[1].New().begin(), records[1].New().end(), middleApplied.begin() + 1164);
  std::vector<std::uint8_t> allApplied = original;
  for (const Record& record : records)
    std::copy(record.New().begin(), record.New().end(), allApplied.begin() + record.offset);
  const struct {
    const char* name;
    const std::vector<std::uint8_t>& target;
    Placed middle;
    Refusal why;
    std::int64_t delta;
    bool allInPlace;
  } cases[] = {
      {"its bytes stand between its neighbours", moved, Placed::BetweenNeighbours, Refusal::None,
       64, false},
      // Its old bytes stand nowhere, its new ones where its block moved.
      {"applied where its block moved", middleApplied, Placed::No, Refusal::AlreadyApplied, 64,
       false},
      {"every record applied in place", allApplied, Placed::No, Refusal::AlreadyApplied, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Grouping grouping;
    ASSERT_EQ(FormGroups(records, grouping), nullptr);
    const std::vector<Block> blocks = FormBlocks(grouping.groups, 4096);
    std::vector<Placement> placements(3);
    for (const std::size_t g : {0u, 2u}) {
      placements[g].placed = Placed::Searched;
      placements[g].delta = 64;
    }
    placements[1].why = Refusal::NotFound;
    const Placing placing{grouping.groups, blocks, records, placements};
    HeldProbe target(c.target);
    bool all = false;
    ASSERT_EQ(FindAllAppliedInPlace(placing, target, all), kIoOk);
    EXPECT_EQ(all, c.allInPlace);
    if (!all) {
      ASSERT_EQ(PlaceBetweenNeighbours(placing, target, UINT64_MAX), kIoOk);
      ASSERT_EQ(FindAlreadyApplied(placing, target, false), kIoOk);
    }
    EXPECT_EQ(placements[1].placed, c.middle);
    EXPECT_EQ(placements[1].why, c.why);
    EXPECT_EQ(placements[1].delta, c.delta);
  }
}

TEST(RelocateStagesTest, PlacesThatOverlapAreBothRefusedNamingTheEarliestOther) {
  // Three groups of four bytes whose new places are [0,4), [2,6) and [5,9):
  // the first and second overlap, the second and third too.
  std::vector<Record> records = {
      Make(100, 5, {1, 1, 1, 1}, {2, 2, 2, 2}), Make(200, 8, {1, 1, 1, 1}, {2, 2, 2, 2}),
      Make(300, 11, {1, 1, 1, 1}, {2, 2, 2, 2}), Make(400, 14, {1, 1, 1, 1}, {2, 2, 2, 2})};
  Grouping grouping;
  ASSERT_EQ(FormGroups(records, grouping), nullptr);
  std::vector<Placement> placements(4);
  const std::int64_t newStarts[] = {0, 2, 5, 1000};
  for (std::size_t g = 0; g < 4; ++g) {
    placements[g].placed = Placed::Searched;
    placements[g].delta = newStarts[g] - static_cast<std::int64_t>(grouping.groups[g].start);
  }
  RefuseOverlaps(grouping.groups, records, placements);
  EXPECT_EQ(placements[0].why, Refusal::Overlaps);
  EXPECT_EQ(placements[0].overlapsLine, 8);
  EXPECT_EQ(placements[1].why, Refusal::Overlaps);
  EXPECT_EQ(placements[1].overlapsLine, 5);  // the earliest it overlaps
  EXPECT_EQ(placements[2].why, Refusal::Overlaps);
  EXPECT_EQ(placements[2].overlapsLine, 8);
  EXPECT_EQ(placements[3].why, Refusal::None);
}

// A key is taken where the bytes are most distinct: a window's shared key at
// the last such place, so that the windows after it hold it too.
TEST(RelocateStagesTest, TheKeyIsTakenWhereTheBytesAreMostDistinct) {
  const struct {
    std::vector<std::uint8_t> bytes;
    int distinctAtZero;
    std::uint32_t sharedKeyAt;
  } cases[] = {{{0, 0, 0, 0}, 1, 0},
               {{1, 2, 1, 2}, 2, 0},
               {{1, 2, 3, 1}, 3, 0},
               {{1, 2, 3, 4, 5, 6, 7}, 4, 3},
               {{1, 1, 1, 1, 2, 3, 4, 4}, 1, 3},
               {{0, 0, 0, 0, 0, 0}, 1, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(DistinctOfFour(c.bytes, 0), c.distinctAtZero);
    EXPECT_EQ(SharedKeyAt(c.bytes), c.sharedKeyAt);
  }
}

// The search finds each place a string stands, whether few strings are
// compared at each position at once or many looked up through the filter
// (8 positions at a time, more of them passing it by chance than one call
// takes, with 30000; with 20000 of 8 bytes or more, the filter of what is
// around them looked at every fifth position first), across the chunks of
// its pass; short strings too (with 60).
TEST(RelocateStagesTest, TheSearchFindsEveryPlaceAStringStands) {
  std::mt19937 random(20261226);
  for (const std::size_t count : {3u, 12u, 60u, 30000u, 20000u}) {
    SCOPED_TRACE(count);
    // Text of one repeated letter among other bytes; random bytes for the
    // most, where a wrong filter word would not hide behind repeated keys.
    std::string text(5 << 20, '\0');
    for (char& byte : text)
      byte = static_cast<char>(count > 1000 || random() % 4 == 0 ? random() : 'a');
    std::vector<std::string> wanted;
    for (std::size_t s = 0; s < count; ++s) {
      const std::size_t length = count == 60 && s % 5 == 4 ? 2
                                 : count == 20000          ? 8 + random() % 8
                                                           : 4 + random() % 12;
      const std::size_t at = random() % (text.size() - length);
      wanted.push_back(text.substr(at, length));
      // A second place, across a chunk's end for some.
      const std::size_t again = s % 3 == 0 ? (2 << 20) - length / 2 : random() % (text.size() - 32);
      text.replace(again, length, wanted.back());
    }
    std::vector<SearchString> strings;
    for (const std::string& w : wanted)
      strings.push_back({.bytes = {reinterpret_cast<const std::uint8_t*>(w.data()), w.size()}});
    testing::MemoryFileSystem files;
    files.AddFile("t", text);
    FileId file;
    ASSERT_EQ(files.OpenForReading("t", file), kIoOk);
    std::vector<std::vector<std::uint64_t>> found(count);
    ByteSearch search(strings, 64);
    ASSERT_EQ(search.Run(files, file, text.size(),
                         [&](std::size_t s, std::uint64_t at, const PassWindow&) {
                           found[s].push_back(at);
                           return found[s].size() < 50;
                         }),
              kIoOk);
    // Of the most, every 300th string is followed through the text.
    for (std::size_t s = 0; s<count; s += count> 1000 ? 300 : 1) {
      std::vector<std::uint64_t> expected;
      for (std::size_t at = text.find(wanted[s]); at != std::string::npos && expected.size() < 50;
           at = text.find(wanted[s], at + 1)) {
        expected.push_back(at);
      }
      EXPECT_EQ(found[s], expected) << "string " << s;
    }
  }
}

// The map pairs what stands once in each file, in order: a block moved
// later, with a copy of another block, gives the move of each region and
// no evidence where the copy stands.
TEST(RelocateStagesTest, TheMapPairsWhatStandsOnceInEachFile) {
  std::mt19937 random(7);
  std::string original(1 << 20, '\0');
  for (char& byte : original) byte = static_cast<char>(random());
  // 4 KiB inserted at 256 KiB, and the block at 512 KiB repeated at the end.
  const std::string target = original.substr(0, 256 << 10) + std::string(4096, 'x') +
                             original.substr(256 << 10) + original.substr(512 << 10, 8192);
  FileMap map(original.size(), target.size());
  const auto bytes = [](const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
  };
  map.SampleOriginal(bytes(original), 0, 0, original.size(), original.size());
  map.EndOriginal();
  map.SampleTarget(bytes(target), 0, 0, target.size(), target.size());
  map.EndTarget();
  EXPECT_GT(map.Pairs(), 1000u);
  const struct {
    std::uint64_t start;
    std::optional<MoveBand> band;
  } cases[] = {
      {100 << 10, MoveBand{0, 0}},
      {300 << 10, MoveBand{4096, 4096}},
      {(256 << 10) + 1, MoveBand{0, 4096}},  // around the insertion
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const std::optional<MoveBand> band = map.BandAround(c.start);
    ASSERT_EQ(band.has_value(), c.band.has_value());
    if (!band) continue;
    EXPECT_EQ(band->low, c.band->low);
    EXPECT_EQ(band->high, c.band->high);
  }
  // Where the copy stands twice in the target, its samples pair nothing:
  // the nearest pairs lie around the block.
  const std::optional<MoveBand> copied = map.BandAround((512 << 10) + 4096);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->low, 4096);
  EXPECT_EQ(copied->high, 4096);
}

}  // namespace
}  // namespace hexmend::kit
