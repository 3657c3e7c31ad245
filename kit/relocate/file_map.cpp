#include "kit/relocate/file_map.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kit/relocate/byte_search.h"
#include "kit/relocate/wide_compares.h"

namespace hexmend::kit {
namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
// Where the four bytes at a position choose it: their value, salted so that
// a run of zeros is not chosen at every byte, times an odd number, in its
// top bits.
constexpr std::uint32_t kSalt = 0x5BD1E995u;
constexpr std::uint32_t kChooser = 0x9E3779B1u;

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

bool Chosen(const std::uint8_t* at, int shift) {
  return ((Load32(at) ^ kSalt) * kChooser) >> shift == 0;
}

// The first block of 32 positions from `at`, of those whose 35 bytes the
// `count` from `at` hold, where some position may be chosen: its offset, a
// multiple of 32, or the offset of the first block not held. Most blocks
// are passed over in a few instructions.
using ChoiceFinder = std::uint64_t (*)(const std::uint8_t* at, std::uint64_t count, int shift);

std::uint64_t FirstChosenPlain(const std::uint8_t* at, std::uint64_t count, int shift) {
  std::uint64_t block = 0;
  for (; block + 35 <= count; block += 32) {
    for (std::uint64_t i = block; i < block + 32; ++i) {
      if (Chosen(at + i, shift)) return block;
    }
  }
  return block;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::uint64_t FirstChosenWide(const std::uint8_t* at,
                                                              std::uint64_t count, int shift) {
  const __m256i salt = _mm256_set1_epi32(static_cast<int>(kSalt));
  const __m256i chooser = _mm256_set1_epi32(static_cast<int>(kChooser));
  // Chosen: the product below 2^shift, unsigned, as the lowest of the two.
  const __m256i limit = _mm256_set1_epi32(static_cast<int>((std::uint32_t{1} << shift) - 1));
  std::uint64_t block = 0;
  for (; block + 35 <= count; block += 32) {
    __m256i any = _mm256_setzero_si256();
    for (int r = 0; r < 4; ++r) {
      const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + block + r));
      const __m256i product = _mm256_mullo_epi32(_mm256_xor_si256(words, salt), chooser);
      any = _mm256_or_si256(any, _mm256_cmpeq_epi32(_mm256_min_epu32(product, limit), product));
    }
    if (_mm256_movemask_epi8(any) != 0) return block;
  }
  return block;
}

// 64 positions at a time where the processor has 64-byte compares: the
// first block of 32 among them that may hold a chosen one.
__attribute__((target("avx512f"))) std::uint64_t FirstChosenWidest(const std::uint8_t* at,
                                                                   std::uint64_t count, int shift) {
  const __m512i salt = _mm512_set1_epi32(static_cast<int>(kSalt));
  const __m512i chooser = _mm512_set1_epi32(static_cast<int>(kChooser));
  const __m512i limit = _mm512_set1_epi32(static_cast<int>(std::uint32_t{1} << shift));
  std::uint64_t block = 0;
  for (; block + 67 <= count; block += 64) {
    // Lane i of the r-th load is position r + 4i: lanes 0-7 the first 32.
    __mmask16 any = 0;
    for (int r = 0; r < 4; ++r) {
      const __m512i words = _mm512_loadu_si512(at + block + r);
      any |= _mm512_cmplt_epu32_mask(_mm512_mullo_epi32(_mm512_xor_si512(words, salt), chooser),
                                     limit);
    }
    if ((any & 0xFF) != 0) return block;
    if (any != 0) return block + 32;
  }
  return block + FirstChosenWide(at + block, count - block, shift);
}
#endif

ChoiceFinder ChooseChoiceFinder() {
#if defined(__x86_64__)
  if (HasWidestCompares()) return FirstChosenWidest;
  if (HasWideCompares()) return FirstChosenWide;
#endif
  return FirstChosenPlain;
}

const ChoiceFinder kFirstChosen = ChooseChoiceFinder();

}  // namespace

FileMap::FileMap(std::uint64_t originalSize, std::uint64_t targetSize)
    : originalSize_(originalSize),
      targetSize_(targetSize),
      bits_(std::clamp(static_cast<int>(std::bit_width(std::max(originalSize, targetSize) >> 18)),
                       4, 13)) {
  // Room for the samples a file of this size gives, and some more.
  original_.reserve(
      static_cast<std::size_t>((originalSize >> bits_) + (originalSize >> bits_) / 4 + 16));
}

template <typename Take>
void FileMap::Sample(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                     std::uint64_t to, std::uint64_t fileSize, const Take& take) const {
  if (fileSize < kSampleBytes) return;
  to = std::min(to, fileSize - kSampleBytes + 1);
  const int shift = 32 - bits_;
  const auto one = [&](std::uint64_t p) {
    const std::uint8_t* at = bytes + (p - start);
    // A sample of a run of one or two repeated bytes would stand everywhere.
    if (Chosen(at, shift) && DistinctOfFour({at, 4}, 0) >= 3) take(FingerprintAt(at), p);
  };
  std::uint64_t p = from;
  while (p + 35 <= to) {
    p += kFirstChosen(bytes + (p - start), to - p, shift);
    if (p + 35 > to) break;
    for (std::uint64_t i = p; i < p + 32; ++i) one(i);
    p += 32;
  }
  for (; p < to; ++p) one(p);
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
  target_.reserve(kept + kept / 4 + 16);
  // Which fingerprints may be ORIGINAL's, so TARGET keeps few others.
  present_.assign(std::size_t{1} << (kPresentBits - 6), 0);
  for (const struct Sample& sample : original_) {
    const std::uint64_t bit = sample.fingerprint >> (64 - kPresentBits);
    present_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
}

void FileMap::SampleTarget(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                           std::uint64_t to, std::uint64_t fileSize) {
  if (original_.empty()) return;
  Sample(bytes, start, from, to, fileSize, [&](std::uint64_t fingerprint, std::uint64_t at) {
    const std::uint64_t bit = fingerprint >> (64 - kPresentBits);
    if ((present_[bit >> 6] >> (bit & 63) & 1) != 0)
      target_.push_back({fingerprint, static_cast<std::uint32_t>(at)});
  });
}

// The longest run of pairs, in ORIGINAL's order, whose places in TARGET
// rise too: a pair out of that order is a string that moved alone or stands
// by chance.
void FileMap::EndTarget() {
  const auto byFingerprint = [](const struct Sample& a, const struct Sample& b) {
    return a.fingerprint < b.fingerprint;
  };
  std::sort(target_.begin(), target_.end(), byFingerprint);
  // ORIGINAL's samples, each once, met by TARGET's of the same fingerprint.
  std::vector<Pair> pairs;
  auto there = target_.begin();
  for (const struct Sample& sample : original_) {
    there = std::lower_bound(there, target_.end(), sample, byFingerprint);
    const auto end = std::upper_bound(there, target_.end(), sample, byFingerprint);
    if (end - there == 1) pairs.push_back({sample.at, there->at});
    there = end;
  }
  original_ = {};
  target_ = {};
  present_ = {};
  pairs.shrink_to_fit();
  std::sort(pairs.begin(), pairs.end(),
            [](const Pair& a, const Pair& b) { return a.original < b.original; });
  // Patience: tails[k] is the pair ending the best rising run of k + 1.
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> tails;
  std::vector<std::uint32_t> before(pairs.size(), kNone);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto place = std::lower_bound(
        tails.begin(), tails.end(), pairs[i].target,
        [&](std::uint32_t t, std::uint32_t target) { return pairs[t].target < target; });
    if (place != tails.begin()) before[i] = *(place - 1);
    if (place == tails.end()) {
      tails.push_back(static_cast<std::uint32_t>(i));
    } else {
      *place = static_cast<std::uint32_t>(i);
    }
  }
  std::vector<Pair> kept;
  if (!tails.empty())
    kept.push_back(
        {static_cast<std::uint32_t>(originalSize_), static_cast<std::uint32_t>(targetSize_)});
  for (std::uint32_t i = tails.empty() ? kNone : tails.back(); i != kNone; i = before[i])
    kept.push_back(pairs[i]);
  if (!tails.empty()) kept.push_back({0, 0});
  std::reverse(kept.begin(), kept.end());
  // A pair whose move no pair beside it shares may stand by chance, as
  // look-alike functions' strings do: the map keeps only moves two pairs
  // agree on, and the files' ends.
  const auto moveOf = [](const Pair& pair) {
    return static_cast<std::int64_t>(pair.target) - static_cast<std::int64_t>(pair.original);
  };
  std::vector<Pair> agreed;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const bool end = i == 0 || i + 1 == kept.size();
    const bool shared = (i > 0 && moveOf(kept[i - 1]) == moveOf(kept[i])) ||
                        (i + 1 < kept.size() && moveOf(kept[i + 1]) == moveOf(kept[i]));
    if (end || shared) agreed.push_back(kept[i]);
  }
  pairs_ = std::move(agreed);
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
