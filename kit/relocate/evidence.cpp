/*
 * Works out which stretches of ORIGINAL the groups need, shares out the bytes read for them, and
 * replays the records against those bytes. RangesAround comes first; once its ranges are read into
 * one array, LendOriginal points each group into it, and FirstMismatchWithOriginal compares
 * through those views. The views own nothing, so the array must outlive them and keep its size.
 */
#include "kit/relocate/evidence.h"

#include <algorithm>
#include <span>

namespace hexmend::kit {
namespace {

std::pair<std::uint64_t, std::uint64_t> Around(const Group& group, std::uint64_t reach,
                                               std::uint64_t size) {
  // Capping the reach at the start keeps the unsigned subtraction from wrapping: start 10 with
  // reach 16 gives 0.
  const std::uint64_t from = group.start - std::min(group.start, reach);
  return {from, std::min(size, group.end + reach)};
}

}  // namespace

OriginalRanges RangesAround(const std::vector<Group>& groups, std::uint64_t reach,
                            std::uint64_t size) {
  OriginalRanges ranges;
  ranges.reach = reach;
  ranges.size = size;
  for (const Group& group : groups) {
    const auto [from, to] = Around(group, reach, size);
    // Touching ranges merge too: with reach 16, groups [100, 104) and [130, 132) need [84, 120)
    // and [114, 148), kept as [84, 148), 64 bytes.
    if (!ranges.spans.empty() && from <= ranges.spans.back().second) {
      const std::uint64_t grown = std::max(ranges.spans.back().second, to);
      ranges.total += grown - ranges.spans.back().second;
      ranges.spans.back().second = grown;
      continue;
    }
    ranges.spans.emplace_back(from, to);
    ranges.keptAt.push_back(ranges.total);
    ranges.total += to - from;
  }
  return ranges;
}

void LendOriginal(const OriginalRanges& ranges, std::vector<std::uint8_t>& bytes,
                  std::vector<Group>& groups) {
  // Only moves forward, so the groups must come in the order RangesAround took them.
  std::size_t range = 0;
  for (Group& group : groups) {
    const auto [from, to] = Around(group, ranges.reach, ranges.size);
    while (ranges.spans[range].second < to) ++range;
    group.originalFrom = from;
    group.original = std::span(bytes).subspan(
        ranges.keptAt[range] + (from - ranges.spans[range].first), to - from);
  }
}

Mismatch FirstMismatchWithOriginal(const std::vector<Group>& groups,
                                   const std::vector<Record>& records) {
  Mismatch first;
  for (const Group& group : groups) {
    const auto before = std::span(group.original)
                            .subspan(group.start - group.originalFrom, group.end - group.start);
    std::vector<std::uint8_t> now(before.begin(), before.end());
    for (const std::size_t r : group.records) {
      const Record& record = records[r];
      const auto at = std::span(now).subspan(record.offset - group.start, record.count);
      if (!std::equal(record.Old().begin(), record.Old().end(), at.begin())) {
        if (first.record == nullptr || record.line < first.record->line) {
          first.record = &record;
          first.found.assign(at.begin(), at.end());
        }
        // Later records of the group build on this one, so they are not compared once it fails.
        break;
      }
      std::copy(record.New().begin(), record.New().end(), at.begin());
    }
  }
  return first;
}

}  // namespace hexmend::kit
