// What relocate searches TARGET for: each group by its own bytes, or a
// short group through the windows of ORIGINAL around it, by keys that the
// windows holding the same four bytes share.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kit/relocate/byte_search.h"
#include "kit/relocate/groups.h"
#include "kit/relocate/limits.h"

namespace hexmend::kit {

// What each search string is, by its index.
struct Searched {
  std::uint64_t start = 0;  // in ORIGINAL, of the string's bytes
  // A short group's key: the windows of ORIGINAL that hold it start at
  // [firstWindow, lastWindow].
  std::uint64_t firstWindow = 0;
  std::uint64_t lastWindow = 0;
  std::uint32_t group = 0;
  bool isKey = false;
  bool seenOnly = false;  // a short group's string, for being seen only
  // Each place it stands, but for `slack` of them, counts one place of its
  // group agreeing on --min-match bytes or more, so a long run of its byte
  // may be counted at once.
  bool countsEachPlace = false;
  std::uint32_t slack = 0;
};

struct SearchPlan {
  std::vector<SearchString> strings;
  std::vector<Searched> searched;  // of each string
};

// Where in a window its key is taken: of the places with the most distinct
// bytes, the last, not the first as for a search string of its own, so that
// the windows after it, which hold those four bytes too, may share the key.
std::uint32_t SharedKeyAt(std::span<const std::uint8_t> window);

// The first window of `minMatch` bytes of ORIGINAL that holds the group.
inline std::uint64_t LowestWindowStart(const Group& group, std::uint64_t minMatch) {
  const std::uint64_t first = group.end >= minMatch ? group.end - minMatch : 0;
  return std::max(first, group.originalFrom);
}

// How many windows of `minMatch` bytes of ORIGINAL hold the short group.
inline std::size_t WindowCount(const Group& group, std::uint64_t minMatch) {
  const std::uint64_t originalEnd = group.originalFrom + group.original.size();
  if (originalEnd < minMatch) return 0;
  const std::uint64_t last = std::min(group.start, originalEnd - minMatch);
  const std::uint64_t first = LowestWindowStart(group, minMatch);
  return last < first ? 0 : static_cast<std::size_t>(last - first + 1);
}

SearchPlan PlanSearch(const std::vector<Group>& groups, const std::vector<Block>& blocks,
                      const Limits& counts);

}  // namespace hexmend::kit
