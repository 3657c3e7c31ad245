// Relocate's pure stages held in a table each: groups from the records, the
// decision on a tally, the refusal of overlapping places, and the place of a
// window's shared key.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kit/relocate/byte_search.h"
#include "kit/relocate/file_map.h"
#include "kit/relocate/groups.h"
#include "kit/relocate/placement.h"
#include "kit/relocate/search_plan.h"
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
  const auto tally = [](std::vector<std::pair<std::uint64_t, std::uint64_t>> candidates) {
    Scorer scorer(1, 8, 3);
    for (const auto& [at, score] : candidates) scorer.Count(0, at, score);
    return scorer[0];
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
      {"the map rules out the best",
       tally({{140, 20}, {300, 12}}),
       {.withOriginal = true, .start = 100, .minMatch = 8, .map = MoveBand{190, 210}},
       Refusal::None,
       200},
      {"the map rules out all",
       tally({{140, 20}, {300, 12}}),
       {.withOriginal = true, .start = 100, .minMatch = 8, .map = MoveBand{100, 180}},
       Refusal::AgainstMap,
       40},
      {"a near tie the map parts",
       tally({{140, 12}, {300, 11}}),
       {.withOriginal = true, .start = 100, .minMatch = 8, .map = MoveBand{36, 44}},
       Refusal::None,
       40},
      {"a tie", tally({{140, 12}, {300, 12}}), searched, Refusal::Ambiguous, 0},
      {"too few agree", tally({{140, 7}}), searched, Refusal::TooShort, 0},
      {"too few agree at many places", tally({{140, 7}, {150, 7}, {160, 7}, {170, 7}, {180, 7}}),
       searched, Refusal::TooShort, 0},
      {"nowhere", Tally{}, searched, Refusal::NotFound, 0},
      {"too many places", tally({{1, 9}, {2, 9}, {3, 9}, {4, 9}}), searched, Refusal::TooManyPlaces,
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
// (a filter past the nearest caches, its words fetched ahead, with the
// most), across the chunks of its pass; short strings too (with 60).
TEST(RelocateStagesTest, TheSearchFindsEveryPlaceAStringStands) {
  std::mt19937 random(20261226);
  for (const std::size_t count : {3u, 12u, 60u, 30000u}) {
    SCOPED_TRACE(count);
    // Text of one repeated letter among other bytes; random bytes for the
    // most, where a wrong filter word would not hide behind repeated keys.
    std::string text(5 << 20, '\0');
    for (char& byte : text)
      byte = static_cast<char>(count > 1000 || random() % 4 == 0 ? random() : 'a');
    std::vector<std::string> wanted;
    for (std::size_t s = 0; s < count; ++s) {
      const std::size_t length = count == 60 && s % 5 == 4 ? 2 : 4 + random() % 12;
      const std::size_t at = random() % (text.size() - length);
      wanted.push_back(text.substr(at, length));
      // A second place, across a chunk's end for some.
      const std::size_t again = s % 3 == 0 ? (2 << 20) - length / 2 : random() % (text.size() - 32);
      text.replace(again, length, wanted.back());
    }
    std::vector<SearchString> strings;
    for (const std::string& w : wanted)
      strings.push_back({{reinterpret_cast<const std::uint8_t*>(w.data()), w.size()}});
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
