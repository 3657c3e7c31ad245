#include "kit/relocate/context_match.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

namespace hexmend::kit {
namespace {

bool StandsOften(std::span<const std::uint8_t> run) {
  const std::set<std::uint8_t> distinct(run.begin(), run.end());
  return distinct.size() < 3;
}

// The group's first longest run of changed bytes: its start and length.
std::pair<std::size_t, std::size_t> LongestChangedRun(const Group& group) {
  std::pair<std::size_t, std::size_t> longest{0, 0};
  for (std::size_t i = 0, run = 0; i < group.Size(); ++i) {
    run = group.changed[i] != 0 ? run + 1 : 0;
    if (run > longest.second) longest = {i + 1 - run, run};
  }
  return longest;
}

// From the group's first changed byte to just past its last.
std::pair<std::size_t, std::size_t> ChangedSpan(const Group& group) {
  std::size_t first = 0;
  while (first < group.Size() && group.changed[first] == 0) ++first;
  std::size_t last = group.Size();
  while (last > first && group.changed[last - 1] == 0) --last;
  return {first, last};
}

// A search string of the group's bytes [offset, offset + length), looked
// for within --window of where it stood.
void AddRunString(const Group& group, std::size_t g, std::size_t offset, std::size_t length,
                  const Limits& limits, SearchPlan& plan) {
  const std::uint64_t start = group.start + offset;
  SearchString string;
  string.bytes = group.bytes.subspan(offset, length);
  string.from = start - std::min(start, limits.window);
  string.to = limits.window > UINT64_MAX - start ? UINT64_MAX : start + limits.window;
  plan.strings.push_back(string);
  plan.searched.push_back({.start = start, .group = static_cast<std::uint32_t>(g)});
}

}  // namespace

std::size_t AddChangedRuns(const std::vector<Group>& groups, const Limits& limits,
                           SearchPlan& plan) {
  const std::size_t first = plan.strings.size();
  if (limits.withOriginal) return first;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    if (!group.CarriesContext() || group.Size() < kLoneMoveBytes) continue;
    const auto [offset, length] = LongestChangedRun(group);
    if (length >= kSeedBytes && !StandsOften(group.bytes.subspan(offset, length))) {
      AddRunString(group, g, offset, length, limits, plan);
      continue;
    }
    // A short run stands everywhere: it is looked for with the context on
    // each side, as far as that every place agreeing on kContextRival bytes
    // or more holds one of the two whole.
    const std::size_t side = (kContextRival - length + 1) / 2;
    const std::size_t before = std::min(side, offset);
    const std::size_t after = std::min(side, group.Size() - offset - length);
    AddRunString(group, g, offset - before, before + length, limits, plan);
    AddRunString(group, g, offset, length + after, limits, plan);
  }
  return first;
}

std::uint64_t ContextAgreement(const Group& group, std::uint64_t at, const PassWindow& window) {
  const std::size_t size = group.Size();
  if (at + size > window.FileSize()) return 0;
  const auto [first, last] = ChangedSpan(group);
  const auto same = [&](std::size_t i) { return window.At(at + i) == group.bytes[i]; };
  std::uint64_t agree = 0;
  for (std::size_t i = first; i < last; ++i) {
    if (!same(i) && group.changed[i] != 0) return 0;
    agree += same(i) ? 1 : 0;
  }
  // Outside its changes, the context agrees as far as it runs unbroken.
  for (std::size_t i = first; i > 0 && same(i - 1); --i) ++agree;
  for (std::size_t i = last; i < size && same(i); ++i) ++agree;
  return agree;
}

namespace {

// The move the group's context gives it, where one place agrees on
// kContextFloor bytes or more and by kNearTieMargin more than any other.
std::optional<std::int64_t> BestByContext(const Group& group, const Tally& tally) {
  if (tally.tooMany || tally.leaders.size() == 0) return std::nullopt;
  const Candidate& best = tally.leaders[0];
  if (best.score < kContextFloor) return std::nullopt;
  if (tally.leaders.size() > 1 && tally.leaders[1].score + kNearTieMargin > best.score)
    return std::nullopt;
  return static_cast<std::int64_t>(best.at) - static_cast<std::int64_t>(group.start);
}

// A refusal naming the places whose context agrees within the margin.
Placement RivalsByContext(const Group& group, const Tally& tally) {
  const Candidate& best = tally.leaders[0];
  const std::size_t named = Placement{}.rivals.size();
  std::vector<Candidate> rivals;
  for (const Candidate& candidate : tally.leaders) {
    if (candidate.score + kNearTieMargin > best.score && rivals.size() < named)
      rivals.push_back(candidate);
  }
  const bool more = rivals.size() == named && tally.leaders.size() > named;
  Placement placement;
  RefuseAmong(std::move(rivals), more, placement);
  placement.delta = static_cast<std::int64_t>(best.at) - static_cast<std::int64_t>(group.start);
  return placement;
}

// Whether the group's old bytes stand whole at `at` in TARGET from its first
// change to its last, and its context agrees unbroken for kSideAgreement
// bytes on each side of them (all a side has, if fewer) and differs in no
// more than a quarter of its bytes (displacements that moved): a place
// where the changed bytes' old values stand, but the code around is
// another's, is a look-alike's or a copy's.
constexpr std::size_t kContextShareDiffering = 4;
IoStatus SidesAgree(const Group& group, std::uint64_t at, ByteProbe& target, bool& agree) {
  agree = false;
  const std::size_t size = group.Size();
  if (at + size > target.Size()) return kIoOk;
  std::vector<std::uint8_t> there(size);
  if (const IoStatus status = target.Read(at, there); status.Failed()) return status;
  const auto [first, last] = ChangedSpan(group);
  std::size_t before = 0;
  while (before < first && there[first - 1 - before] == group.bytes[first - 1 - before]) ++before;
  std::size_t after = 0;
  while (last + after < size && there[last + after] == group.bytes[last + after]) ++after;
  std::size_t context = 0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (group.changed[i] != 0) continue;
    ++context;
    differing += there[i] != group.bytes[i] ? 1 : 0;
  }
  const bool spanStands = std::equal(there.begin() + static_cast<std::ptrdiff_t>(first),
                                     there.begin() + static_cast<std::ptrdiff_t>(last),
                                     group.bytes.begin() + static_cast<std::ptrdiff_t>(first));
  agree = spanStands && before >= std::min<std::size_t>(kSideAgreement, first) &&
          after >= std::min<std::size_t>(kSideAgreement, size - last) &&
          differing * kContextShareDiffering <= context;
  return kIoOk;
}

}  // namespace

IoStatus PlaceByContext(const std::vector<Group>& groups, const Scorer& byContext,
                        ByteProbe& target, std::vector<Placement>& placements) {
  const auto searched = [&](std::size_t g) {
    return placements[g].placed == Placed::Searched && placements[g].why == Refusal::None;
  };
  // The nearest group the search placed, the way `forward` goes.
  const auto nearest = [&](std::size_t g, bool forward) -> const Placement* {
    for (std::size_t other = g; forward ? ++other < groups.size() : other-- > 0;) {
      if (searched(other)) return &placements[other];
    }
    return nullptr;
  };
  std::vector<std::pair<std::size_t, Placement>> decided;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Tally& tally = byContext[g];
    const Placement& placement = placements[g];
    if (!groups[g].CarriesContext() || !tally.counted || tally.leaders.size() == 0) continue;
    const Placement* before = nearest(g, false);
    const Placement* after = nearest(g, true);
    const auto alike = [&](std::int64_t move) {
      return (before != nullptr && before->delta == move) ||
             (after != nullptr && after->delta == move);
    };
    const bool lone = before == nullptr && after == nullptr;
    const std::optional<std::int64_t> move = BestByContext(groups[g], tally);
    if (searched(g)) {
      // Found whole: a neighbour that moved alike confirms it; alone, its
      // context must part it from every other place.
      if (alike(placement.delta) || (move && *move == placement.delta)) continue;
      if (tally.leaders[0].score >= kContextFloor)
        decided.push_back({g, RivalsByContext(groups[g], tally)});
      continue;
    }
    if (placement.why != Refusal::NotFound) continue;
    if (!move) {
      if (tally.leaders[0].score >= kContextFloor) {
        decided.push_back({g, RivalsByContext(groups[g], tally)});
      } else {
        // Its changes' old bytes stand, but too little of its context with them.
        Placement tooShort;
        tooShort.why = Refusal::TooShort;
        tooShort.score = tally.leaders[0].score;
        decided.push_back({g, tooShort});
      }
      continue;
    }
    if (!lone && !alike(*move)) continue;
    bool sidesAgree = false;
    if (const IoStatus status = SidesAgree(groups[g], tally.leaders[0].at, target, sidesAgree);
        status.Failed())
      return status;
    if (!sidesAgree) continue;
    Placement byContextPlace;
    byContextPlace.placed = Placed::ByContext;
    byContextPlace.delta = *move;
    byContextPlace.score = tally.leaders[0].score;
    decided.push_back({g, byContextPlace});
  }
  for (const auto& [g, placement] : decided) placements[g] = placement;
  return kIoOk;
}

std::vector<Record> CutToChanges(const std::vector<Record>& records) {
  std::vector<Record> cut(records);
  for (Record& record : cut) {
    std::size_t first = 0;
    while (first < record.count && record.before[first] == record.after[first]) ++first;
    // A record of context only keeps its place, by which it follows the
    // group nearest it.
    if (first == record.count) first = 0;
    std::size_t end = record.count;
    while (end > first && record.before[end - 1] == record.after[end - 1]) --end;
    std::copy(record.before.begin() + static_cast<std::ptrdiff_t>(first),
              record.before.begin() + static_cast<std::ptrdiff_t>(end), record.before.begin());
    std::copy(record.after.begin() + static_cast<std::ptrdiff_t>(first),
              record.after.begin() + static_cast<std::ptrdiff_t>(end), record.after.begin());
    record.offset += static_cast<std::uint32_t>(first);
    record.count = static_cast<std::uint8_t>(end - first);
  }
  return cut;
}

namespace {

bool CarriesContext(const Record& record) {
  for (std::size_t i = 0; i < record.count; ++i) {
    if (record.before[i] == record.after[i]) return true;
  }
  return false;
}

}  // namespace

bool AnyEndsInContext(const std::vector<Record>& records) {
  return std::any_of(records.begin(), records.end(), [](const Record& record) {
    const auto same = [&](std::size_t i) { return record.before[i] == record.after[i]; };
    return record.count > 0 && (same(0) || same(record.count - 1u));
  });
}

void RefuseContextOutside(const std::vector<Record>& records,
                          const std::vector<std::size_t>& groupOf, std::uint64_t targetSize,
                          std::vector<Placement>& placements) {
  for (std::size_t r = 0; r < records.size(); ++r) {
    Placement& placement = placements[groupOf[r]];
    if (placement.why != Refusal::None) continue;
    const std::int64_t at = static_cast<std::int64_t>(records[r].offset) + placement.delta;
    if (at >= 0 && static_cast<std::uint64_t>(at) + records[r].count <= targetSize) continue;
    placement.placed = Placed::No;
    placement.why = Refusal::ContextOutside;
  }
}

void FollowNearestGroups(const std::vector<Record>& records, const std::vector<Record>& whole,
                         const std::vector<Group>& groups, std::vector<std::size_t>& groupOf) {
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (records[r].count != 0 || groups.empty()) continue;
    const std::uint64_t at = records[r].offset;
    const std::uint64_t end = at + whole[r].count;
    const auto after = std::lower_bound(groups.begin(), groups.end(), at,
                                        [](const Group& g, std::uint64_t x) { return g.end <= x; });
    std::size_t g = static_cast<std::size_t>(after - groups.begin());
    // Nearest by the bytes between: from the group before to the record's
    // start, from its end to the group after.
    const auto toNext = [&] { return groups[g].start > end ? groups[g].start - end : 0; };
    if (g == groups.size() || (g > 0 && at - groups[g - 1].end < toNext())) --g;
    groupOf[r] = g;
  }
}

std::uint64_t FarthestReach(const std::vector<Record>& records, const std::vector<Group>& groups,
                            const std::vector<std::size_t>& groupOf) {
  std::uint64_t farthest = 0;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const Group& group = groups[groupOf[r]];
    if (records[r].offset < group.start)
      farthest = std::max<std::uint64_t>(farthest, group.start - records[r].offset);
    if (records[r].End() > group.end) farthest = std::max(farthest, records[r].End() - group.end);
  }
  return farthest;
}

Mismatch FirstContextMismatch(const std::vector<Record>& records, const std::vector<Group>& groups,
                              const std::vector<std::size_t>& groupOf) {
  Mismatch first;
  for (std::size_t r = 0; r < records.size() && first.record == nullptr; ++r) {
    const Record& record = records[r];
    const Group& group = groups[groupOf[r]];
    if (record.offset < group.originalFrom ||
        record.End() > group.originalFrom + group.original.size())
      continue;  // a range past the file's ends, which the size proves
    const auto original =
        std::span(group.original).subspan(record.offset - group.originalFrom, record.count);
    for (std::size_t i = 0; i < record.count; ++i) {
      const std::uint64_t at = record.offset + i;
      const bool inGroup = at >= group.start && at < group.end;
      if (record.before[i] != record.after[i] || inGroup || record.before[i] == original[i])
        continue;
      first.record = &record;
      first.found.assign(original.begin(), original.end());
      break;
    }
  }
  return first;
}

Mismatch WholeRecordMismatch(const Mismatch& cut, const std::vector<Record>& cutRecords,
                             const std::vector<Record>& records, const std::vector<Group>& groups,
                             const std::vector<std::size_t>& groupOf) {
  const auto r = static_cast<std::size_t>(cut.record - cutRecords.data());
  const Record& record = records[r];
  const Group& group = groups[groupOf[r]];
  Mismatch whole{&record, {}};
  const std::uint64_t before = cut.record->offset - record.offset;
  for (std::size_t i = 0; i < record.count; ++i) {
    const std::uint64_t at = record.offset + i;
    if (i >= before && i - before < cut.found.size()) {
      whole.found.push_back(cut.found[i - before]);
    } else if (at >= group.originalFrom && at < group.originalFrom + group.original.size()) {
      whole.found.push_back(group.original[at - group.originalFrom]);
    }
  }
  return whole;
}

namespace {

// Whether a group changes the byte at `at`.
bool Changed(const std::vector<Group>& groups, std::uint64_t at) {
  const auto group = std::upper_bound(groups.begin(), groups.end(), at,
                                      [](std::uint64_t x, const Group& g) { return x < g.end; });
  return group != groups.end() && group->start <= at && group->changed[at - group->start] != 0;
}

}  // namespace

IoStatus TakeContextFromTarget(const std::vector<Group>& groups,
                               const std::vector<Placement>& placements,
                               const std::vector<std::size_t>& groupOf, ByteProbe& target,
                               std::vector<Record>& records, std::vector<std::uint8_t>& taken) {
  taken.assign(records.size(), 0);
  std::array<std::uint8_t, kMaxRecordBytes> there{};
  for (std::size_t r = 0; r < records.size(); ++r) {
    Record& record = records[r];
    const Placement& placement = placements[groupOf[r]];
    const Group& group = groups[groupOf[r]];
    const bool stands = placement.placed != Placed::ByContext && record.offset >= group.start &&
                        record.End() <= group.end;
    if (placement.why != Refusal::None || stands || !CarriesContext(record)) continue;
    const auto at =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(record.offset) + placement.delta);
    if (const IoStatus status = target.Read(at, std::span(there).first(record.count));
        status.Failed())
      return status;
    for (std::size_t i = 0; i < record.count; ++i) {
      if (record.before[i] != record.after[i] || record.before[i] == there[i] ||
          Changed(groups, record.offset + i))
        continue;
      record.before[i] = record.after[i] = there[i];
      ++taken[r];
    }
  }
  return kIoOk;
}

}  // namespace hexmend::kit
