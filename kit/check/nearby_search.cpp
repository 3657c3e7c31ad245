#include "kit/check/nearby_search.h"

#include <algorithm>
#include <cstring>

namespace hexmend::kit {
namespace {

// Bytes of the windows read at a time.
constexpr std::size_t kChunk = 1 << 20;

std::size_t ClassOf(std::size_t length) { return std::min<std::size_t>(length, 4) - 1; }

std::uint32_t KeyOf(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t key = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(length, 4); ++i) key = key << 8 | bytes[i];
  return key;
}

}  // namespace

std::size_t NearbySearch::Add(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  Needle needle;
  needle.offset = offset;
  needle.length = static_cast<std::uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), needle.bytes.begin());
  needles_.push_back(needle);
  windowsStart_ = std::min(windowsStart_, offset > reach_ ? offset - reach_ : 0);
  windowsEnd_ = std::max(windowsEnd_, offset + reach_ + bytes.size());
  return needles_.size() - 1;
}

void NearbySearch::Clear() {
  needles_.clear();
  for (KeyClass& keys : classes_) keys = {};
  windowsStart_ = UINT64_MAX;
  windowsEnd_ = 0;
}

void NearbySearch::Index() {
  for (std::uint32_t i = 0; i < needles_.size(); ++i) {
    const Needle& needle = needles_[i];
    KeyClass& keys = classes_[ClassOf(needle.length)];
    if (!keys.any) keys.filter.assign((std::size_t{1} << kFilterBits) / 64, 0);
    keys.any = true;
    const std::uint32_t key = KeyOf(needle.bytes.data(), needle.length);
    keys.byKey[key].push_back(i);
    keys.filter[Slot(key) / 64] |= std::uint64_t{1} << (Slot(key) % 64);
  }
  for (KeyClass& keys : classes_) {
    for (auto& [key, list] : keys.byKey) {
      std::stable_sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) {
        return needles_[a].offset < needles_[b].offset;
      });
    }
  }
}

// The strings of the key whose windows hold `position`, tried there; the
// first nearest place wins a tie, as positions come in order.
void NearbySearch::Try(KeyClass& keys, std::uint32_t key, std::uint64_t position,
                       std::span<const std::uint8_t> rest) {
  const auto found = keys.byKey.find(key);
  if (found == keys.byKey.end()) return;
  const std::vector<std::uint32_t>& list = found->second;
  const std::uint64_t lowest = position > reach_ ? position - reach_ : 0;
  auto at =
      std::lower_bound(list.begin(), list.end(), lowest,
                       [&](std::uint32_t i, std::uint64_t o) { return needles_[i].offset < o; });
  for (; at != list.end() && needles_[*at].offset <= position + reach_; ++at) {
    Needle& needle = needles_[*at];
    if (needle.length > rest.size() ||
        std::memcmp(rest.data(), needle.bytes.data(), needle.length) != 0)
      continue;
    const std::uint64_t distance =
        position > needle.offset ? position - needle.offset : needle.offset - position;
    if (distance < needle.best) {
      needle.best = distance;
      needle.bestAt = position;
    }
  }
}

void NearbySearch::ScanChunk(std::uint64_t from, std::span<const std::uint8_t> bytes,
                             std::size_t positions) {
  // One rolling key of the four bytes from a position gives every class's
  // key there: the class of length L takes its top L bytes.
  std::array<KeyClass*, 4> active{};
  std::array<int, 4> shifts{};
  std::size_t count = 0;
  for (std::size_t length = 1; length <= 4; ++length) {
    if (!classes_[length - 1].any) continue;
    active[count] = &classes_[length - 1];
    shifts[count++] = static_cast<int>(8 * (4 - length));
  }
  std::uint32_t key = 0;
  const std::size_t end = bytes.size();
  for (std::size_t i = 0; i < std::min<std::size_t>(3, end); ++i) key = key << 8 | bytes[i];
  std::size_t p = 0;
  if (count == 1) {
    // One class, the usual case: the tight loop, while four bytes are left.
    KeyClass& keys = *active[0];
    const std::uint64_t* filter = keys.filter.data();
    const int shift = shifts[0];
    for (; p < positions && p + 3 < end; ++p) {
      key = key << 8 | bytes[p + 3];
      const std::uint32_t classKey = key >> shift;
      const std::uint32_t slot = Slot(classKey);
      if ((filter[slot / 64] >> (slot % 64) & 1) != 0)
        Try(keys, classKey, from + p, bytes.subspan(p));
    }
  }
  for (; p < positions; ++p) {
    // Past the end the key's low bytes are zeros: a class longer than what
    // is left finds no match, as Try compares the whole string.
    key = key << 8 | (p + 3 < end ? bytes[p + 3] : 0);
    for (std::size_t c = 0; c < count; ++c) {
      const std::uint32_t classKey = key >> shifts[c];
      const std::uint32_t slot = Slot(classKey);
      KeyClass& keys = *active[c];
      if ((keys.filter[slot / 64] >> (slot % 64) & 1) == 0) continue;
      Try(keys, classKey, from + p, bytes.subspan(p));
    }
  }
}

bool NearbySearch::Run(const Reader& read) {
  if (needles_.empty()) return true;
  Index();
  // The windows, merged where they meet, in order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  std::vector<std::uint32_t> order(needles_.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return needles_[a].offset < needles_[b].offset;
  });
  for (const std::uint32_t i : order) {
    const Needle& needle = needles_[i];
    const std::uint64_t from = needle.offset > reach_ ? needle.offset - reach_ : 0;
    const std::uint64_t to = std::min(size_, needle.offset + reach_ + 1);  // of positions
    if (from >= to) continue;
    if (!spans.empty() && from <= spans.back().second) {
      spans.back().second = std::max(spans.back().second, to);
    } else {
      spans.emplace_back(from, to);
    }
  }
  std::vector<std::uint8_t> bytes;
  for (const auto& [from, to] : spans) {
    for (std::uint64_t at = from; at < to;) {
      const std::size_t positions =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - at));
      // The chunk's last positions need the bytes after it too.
      if (!read(at, positions + kMaxRecordBytes - 1, bytes)) return false;
      ScanChunk(at, bytes, std::min(positions, bytes.size()));
      at += positions;
    }
  }
  return true;
}

std::optional<NearbySearch::Place> NearbySearch::Nearest(std::size_t index) const {
  const Needle& needle = needles_[index];
  if (needle.best == UINT64_MAX) return std::nullopt;
  return Place{needle.bestAt, needle.best};
}

}  // namespace hexmend::kit
