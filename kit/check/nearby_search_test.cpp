/*
 * Checks the batch search against a plain one that tries every position of a large repetitive
 * text, and against places worked out by hand on a short one. In both tests the strings are added
 * first, Run then reads through a lambda over an in-memory string, and the results are asked for
 * by index. The lambda ends its answer where the text ends, so windows running past the end are
 * met too.
 */
#include "kit/check/nearby_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace hexmend::kit {
namespace {

// The nearest place by looking at every one, earlier first on a tie.
std::optional<NearbySearch::Place> Nearest(const std::string& bytes, std::uint64_t offset,
                                           const std::string& needle, std::uint64_t reach) {
  std::optional<NearbySearch::Place> best;
  // Both ends of the reach count: for offset 5000 and reach 4096 the starts tried are 904 to 9096,
  // as long as the whole string still fits in the text.
  const std::uint64_t from = offset > reach ? offset - reach : 0;
  for (std::uint64_t at = from; at <= offset + reach && at + needle.size() <= bytes.size(); ++at) {
    if (bytes.compare(at, needle.size(), needle) != 0) continue;
    const std::uint64_t distance = at > offset ? at - offset : offset - at;
    // Positions rise, so the strict comparison keeps the earlier of two places equally far away.
    if (!best || distance < best->distance) best = NearbySearch::Place{at, distance};
  }
  return best;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Text full of repeats, where strings stand at many places: every length
// class at once, windows that overlap and ones that do not, the file's ends.
TEST(NearbySearchTest, FindsWhatLookingAtEveryPlaceFinds) {
  std::mt19937 random(20261226);
  const char* words[] = {"alpha ", "beta ", "gamma\n", "AB", "x", "\x01\x02\x03"};
  std::string text;
  while (text.size() < 300000) text += words[random() % 6];
  constexpr std::uint64_t kReach = 4096;
  NearbySearch search(text.size(), kReach);
  // No word has a z, so "zz" must come back without a place, while the first and last offsets have
  // windows cut by the ends of the text.
  std::vector<std::pair<std::uint64_t, std::string>> needles = {{0, "beta"},
                                                                {text.size() - 2, "x"},
                                                                {text.size() - 1, "zz"},
                                                                {150000, "gamma\nAB"},
                                                                {5, "\x02"},
                                                                {299990, "alpha beta gamma"},
                                                                {100, "not in the text at all!"}};
  for (int i = 0; i < 3000; ++i) {
    const std::uint64_t at = random() % (text.size() - 30);
    std::string needle = text.substr(at + random() % 64, 1 + random() % 25);
    // Now and then far from where the string was taken: often not within reach.
    needles.emplace_back(random() % 4 == 0 ? at * 7 % text.size() : at, needle);
  }
  // Indexes follow the order of adding, so needles[i] is string i of the search below.
  for (const auto& [offset, needle] : needles) search.Add(offset, Bytes(needle));
  ASSERT_TRUE(search.Run([&](std::uint64_t at, std::size_t count, std::vector<std::uint8_t>& out) {
    const std::size_t end = std::min<std::size_t>(text.size(), at + count);
    out.assign(text.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(at, end)),
               text.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
  }));
  for (std::size_t i = 0; i < needles.size(); ++i) {
    const auto expected = Nearest(text, needles[i].first, needles[i].second, kReach);
    const auto found = search.Nearest(i);
    // This ends the test on a difference, so expected holds a value wherever found does.
    ASSERT_EQ(found.has_value(), expected.has_value()) << i;
    if (found) {
      EXPECT_EQ(found->at, expected->at) << i;
      EXPECT_EQ(found->distance, expected->distance) << i;
    }
  }
}

TEST(NearbySearchTest, ATieGoesToTheEarlierPlaceAndTheReachIsExact) {
  const std::string text = "ab......ab......ab";  // "ab" at 0, 8 and 16
  NearbySearch search(text.size(), 8);
  const std::size_t tie = search.Add(4, Bytes("ab"));    // 0 and 8 both 4 away
  // The offset lies past the 18 bytes of text, yet its window starts at 24 - 8 = 16 and takes in
  // the last "ab".
  const std::size_t edge = search.Add(24, Bytes("ab"));  // the reach, 8, past the last
  // "b." stands at 1 and 9, and 9 is one past the reach from 0.
  const std::size_t beyond = search.Add(0, Bytes("b."));
  search.Add(12, Bytes("zz"));
  ASSERT_TRUE(search.Run([&](std::uint64_t at, std::size_t count, std::vector<std::uint8_t>& out) {
    const std::size_t end = std::min<std::size_t>(text.size(), at + count);
    out.assign(text.begin() + static_cast<std::ptrdiff_t>(at),
               text.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
  }));
  ASSERT_TRUE(search.Nearest(tie));
  EXPECT_EQ(search.Nearest(tie)->at, 0u);
  EXPECT_EQ(search.Nearest(tie)->distance, 4u);
  ASSERT_TRUE(search.Nearest(edge));
  EXPECT_EQ(search.Nearest(edge)->at, 16u);
  ASSERT_TRUE(search.Nearest(beyond));
  EXPECT_EQ(search.Nearest(beyond)->at, 1u);
  // Index 3 is the "zz" added last, which stands nowhere.
  EXPECT_FALSE(search.Nearest(3));
}

}  // namespace
}  // namespace hexmend::kit
