#include "kit/relocate/groups.h"

#include <algorithm>
#include <numeric>

namespace hexmend::kit {

bool KeepingSink::Accept(const PatchRecord& record) {
  records_.push_back(KeptRecord::From(record));
  return true;
}

const Record* FormGroups(const std::vector<Record>& records, Grouping& grouping) {
  std::vector<std::size_t>& order = grouping.recordOrder;
  std::vector<Group>& groups = grouping.groups;
  order.resize(records.size());
  std::iota(order.begin(), order.end(), 0);
  // A record of context only changes nothing, and follows a group.
  std::erase_if(order, [&](std::size_t r) { return records[r].count == 0; });
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return records[a].offset < records[b].offset;
  });
  std::vector<std::size_t> firsts;  // each group's first place in the order
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Record& record = records[order[i]];
    if (i == 0 || record.offset > end) firsts.push_back(i);
    end = std::max(i == 0 ? 0 : end, record.End());
  }
  groups.reserve(firsts.size());  // exactly: a group is large, and there may be many
  firsts.clear();
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Record& record = records[order[i]];
    if (groups.empty() || record.offset > groups.back().end) {
      groups.push_back({});
      groups.back().start = record.offset;
      firsts.push_back(i);
    }
    groups.back().end = std::max(groups.back().end, record.End());
  }
  firsts.push_back(order.size());
  std::uint64_t bytes = 0;
  for (const Group& group : groups) bytes += group.Size();
  grouping.bytes.assign(bytes, 0);
  grouping.changed.assign(bytes, 0);
  bytes = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto first = order.begin() + static_cast<std::ptrdiff_t>(firsts[g]);
    const auto last = order.begin() + static_cast<std::ptrdiff_t>(firsts[g + 1]);
    std::sort(first, last);
    groups[g].records =
        std::span<const std::size_t>(&*first, static_cast<std::size_t>(last - first));
    groups[g].bytes = std::span(grouping.bytes).subspan(bytes, groups[g].Size());
    groups[g].changed = std::span(grouping.changed).subspan(bytes, groups[g].Size());
    bytes += groups[g].Size();
  }
  // Replayed in file order: each position's first old byte, and every later
  // old byte must be what the records before it left.
  const Record* contradicting = nullptr;
  for (Group& group : groups) {
    const auto offset = static_cast<std::size_t>(group.bytes.data() - grouping.bytes.data());
    const auto bytesOf = std::span(grouping.bytes).subspan(offset, group.Size());
    const auto changed = std::span(grouping.changed).subspan(offset, group.Size());
    std::vector<std::uint8_t> now(group.Size());
    std::vector<bool> covered(group.Size(), false);
    for (const std::size_t r : group.records) {
      const Record& record = records[r];
      for (std::size_t i = 0; i < record.count; ++i) {
        const std::size_t at = record.offset - group.start + i;
        if (!covered[at]) {
          covered[at] = true;
          bytesOf[at] = record.before[i];
        } else if (now[at] != record.before[i] &&
                   (contradicting == nullptr || record.line < contradicting->line)) {
          contradicting = &record;
        }
        now[at] = record.after[i];
        if (record.before[i] != record.after[i]) changed[at] = 1;
      }
    }
  }
  return contradicting;
}

std::vector<std::uint8_t> MadeBytes(const Group& group, const std::vector<Record>& records) {
  std::vector<std::uint8_t> made(group.bytes.begin(), group.bytes.end());
  for (const std::size_t r : group.records) {
    const Record& record = records[r];
    std::copy(record.New().begin(), record.New().end(),
              made.begin() + static_cast<std::ptrdiff_t>(record.offset - group.start));
  }
  return made;
}

std::vector<Block> FormBlocks(std::vector<Group>& groups, std::uint64_t span) {
  std::vector<Block> blocks;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    // Groups never touch, so the gap cannot wrap. With a span of 64, a gap of 56 joins and one of
    // 136 does not; the extent is measured from the block's first group, so a chain of small gaps
    // cannot grow without limit.
    const bool joins = !blocks.empty() && group.start - groups[g - 1].end <= span &&
                       group.end - groups[blocks.back().first].start <= kBlockExtent;
    if (!joins) blocks.push_back({g, g, false});
    blocks.back().last = g;
    blocks.back().hasSeed = blocks.back().hasSeed || group.IsSeed();
    groups[g].block = blocks.size() - 1;
  }
  return blocks;
}

}  // namespace hexmend::kit
