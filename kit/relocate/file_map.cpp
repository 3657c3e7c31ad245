#include "kit/relocate/file_map.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kit/relocate/byte_search.h"

namespace hexmend::kit {
namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
// Keeps a run of zeros, whose key is zero, from being sampled at every byte.
constexpr std::uint32_t kSalt = 0x5BD1E995u;

std::uint64_t Load64(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::uint32_t Load32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::uint64_t FingerprintAt(const std::uint8_t* at) {
  const std::uint64_t low = Load64(at) * kMultiplier;
  const std::uint64_t high = (Load64(at + 8) ^ (low >> 29)) * 0xC2B2AE3D27D4EB4Fu;
  return high ^ (high >> 32) ^ low;
}

}  // namespace

FileMap::FileMap(std::uint64_t originalSize, std::uint64_t targetSize)
    : originalSize_(originalSize),
      targetSize_(targetSize),
      bits_(std::clamp(static_cast<int>(std::bit_width(std::max(originalSize, targetSize) >> 20)),
                       4, 11)) {}

template <typename Take>
void FileMap::Sample(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                     std::uint64_t to, std::uint64_t fileSize, const Take& take) const {
  if (fileSize < kSampleBytes) return;
  to = std::min(to, fileSize - kSampleBytes + 1);
  const int shift = 64 - bits_;
  for (std::uint64_t p = from; p < to; ++p) {
    const std::uint8_t* at = bytes + (p - start);
    if ((((Load32(at) ^ kSalt) * kMultiplier) >> shift) != 0) continue;
    // A sample of a run of one or two repeated bytes would stand everywhere.
    if (DistinctOfFour({at, 4}, 0) < 3) continue;
    take(FingerprintAt(at), p);
  }
}

void FileMap::SampleOriginal(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                             std::uint64_t to, std::uint64_t fileSize) {
  Sample(bytes, start, from, to, fileSize, [&](std::uint64_t fingerprint, std::uint64_t at) {
    original_.push_back({fingerprint, static_cast<std::uint32_t>(at)});
  });
}

void FileMap::EndOriginal() {
  std::sort(original_.begin(), original_.end(), [](const struct Sample& a, const struct Sample& b) {
    return a.fingerprint < b.fingerprint;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < original_.size();) {
    std::size_t j = i + 1;
    while (j < original_.size() && original_[j].fingerprint == original_[i].fingerprint) ++j;
    if (j == i + 1) original_[kept++] = original_[i];
    i = j;
  }
  original_.resize(kept);
  original_.shrink_to_fit();
  seenInTarget_.assign(kept, 0);
  targetAt_.assign(kept, 0);
}

void FileMap::SampleTarget(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                           std::uint64_t to, std::uint64_t fileSize) {
  if (original_.empty()) return;
  Sample(bytes, start, from, to, fileSize, [&](std::uint64_t fingerprint, std::uint64_t at) {
    const auto found = std::lower_bound(
        original_.begin(), original_.end(), fingerprint,
        [](const struct Sample& s, std::uint64_t value) { return s.fingerprint < value; });
    if (found == original_.end() || found->fingerprint != fingerprint) return;
    const std::size_t i = static_cast<std::size_t>(found - original_.begin());
    if (seenInTarget_[i] < 2 && seenInTarget_[i]++ == 0)
      targetAt_[i] = static_cast<std::uint32_t>(at);
  });
}

// The longest run of pairs, in ORIGINAL's order, whose places in TARGET
// rise too: a pair out of that order is a string that moved alone or stands
// by chance.
void FileMap::EndTarget() {
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i < original_.size(); ++i) {
    if (seenInTarget_[i] == 1) pairs.push_back({original_[i].at, targetAt_[i]});
  }
  original_ = {};
  seenInTarget_ = {};
  targetAt_ = {};
  std::sort(pairs.begin(), pairs.end(),
            [](const Pair& a, const Pair& b) { return a.original < b.original; });
  // Patience: tails[k] is the pair ending the best rising run of k + 1.
  std::vector<std::size_t> tails;
  std::vector<std::size_t> before(pairs.size(), SIZE_MAX);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto place = std::lower_bound(
        tails.begin(), tails.end(), pairs[i].target,
        [&](std::size_t t, std::uint32_t target) { return pairs[t].target < target; });
    if (place != tails.begin()) before[i] = *(place - 1);
    if (place == tails.end()) {
      tails.push_back(i);
    } else {
      *place = i;
    }
  }
  std::vector<Pair> kept;
  if (!tails.empty())
    kept.push_back(
        {static_cast<std::uint32_t>(originalSize_), static_cast<std::uint32_t>(targetSize_)});
  for (std::size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = before[i])
    kept.push_back(pairs[i]);
  if (!tails.empty()) kept.push_back({0, 0});
  std::reverse(kept.begin(), kept.end());
  pairs_ = std::move(kept);
}

std::optional<MoveBand> FileMap::BandAround(std::uint64_t start) const {
  const auto after =
      std::lower_bound(pairs_.begin(), pairs_.end(), start,
                       [](const Pair& pair, std::uint64_t at) { return pair.original < at; });
  if (after == pairs_.end()) return std::nullopt;
  // A pair at the group's own start stands on both sides of it.
  const bool atStart = after->original == start;
  if (!atStart && after == pairs_.begin()) return std::nullopt;
  const Pair& before = atStart ? *after : *(after - 1);
  const auto moveOf = [](const Pair& pair) {
    return static_cast<std::int64_t>(pair.target) - static_cast<std::int64_t>(pair.original);
  };
  const std::int64_t a = moveOf(before);
  const std::int64_t b = moveOf(*after);
  return MoveBand{std::min(a, b), std::max(a, b)};
}

}  // namespace hexmend::kit
