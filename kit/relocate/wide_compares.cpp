#include "kit/relocate/wide_compares.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace hexmend::kit {
namespace {

// A key's word in the filter comes from one hash, its three bits from
// another, so that keys sharing a word seldom share their bits.
constexpr std::uint32_t kWordMultiplier = 0x9E3779B1u;
constexpr std::uint32_t kBitsMultiplier = 0x85EBCA77u;

std::uint32_t FilterBitsOf(std::uint32_t key) {
  const std::uint32_t hash = key * kBitsMultiplier;
  return (1u << (hash >> 27)) | (1u << ((hash >> 22) & 31)) | (1u << ((hash >> 17) & 31));
}

std::uint32_t FilterWordOf(std::uint32_t key, int shift) {
  return (key * kWordMultiplier) >> shift;
}

std::uint32_t KeyAt(const std::uint8_t* at) {
  std::uint32_t key;
  std::memcpy(&key, at, sizeof key);
  return key;
}

// The filter's verdicts on positions [from, count), one at a time.
std::size_t StridedCandidatesPlain(const std::uint8_t* bytes, std::size_t from, std::size_t count,
                                   std::size_t stride, const std::uint32_t* words, int shift,
                                   std::uint32_t* found, std::size_t written, std::size_t room) {
  for (std::size_t p = from; p < count && written < room; p += stride) {
    const std::uint32_t key = KeyAt(bytes + p);
    const std::uint32_t bits = FilterBitsOf(key);
    if ((words[FilterWordOf(key, shift)] & bits) == bits)
      found[written++] = static_cast<std::uint32_t>(p);
  }
  return written;
}

using StridedFinder = std::size_t (*)(const std::uint8_t*, std::size_t, std::size_t,
                                      const std::uint32_t*, int, std::uint32_t*, std::size_t);

std::size_t StridedCandidatesNarrow(const std::uint8_t* bytes, std::size_t count,
                                    std::size_t stride, const std::uint32_t* words, int shift,
                                    std::uint32_t* found, std::size_t room) {
  return StridedCandidatesPlain(bytes, 0, count, stride, words, shift, found, 0, room);
}

using FilterFinder = std::size_t (*)(const std::uint8_t*, std::size_t, const std::uint32_t*, int,
                                     std::uint32_t*, std::size_t);

std::size_t FilterCandidatesNarrow(const std::uint8_t* bytes, std::size_t count,
                                   const std::uint32_t* words, int shift, std::uint32_t* found,
                                   std::size_t room) {
  return StridedCandidatesPlain(bytes, 0, count, 1, words, shift, found, 0, room);
}

// The positions among the 64 from `at` whose byte and the byte three after
// it are one of the pairs, one bit each, lowest first.
using PairsFinder = std::uint64_t (*)(const std::uint8_t*, const KeyPairTables&);

#if defined(__x86_64__)
// The buckets of the pairs each of 32 bytes may be the byte of: the buckets
// of its low nibble and of its high nibble, both.
__attribute__((target("avx2"))) __m256i BucketsOf(__m256i bytes, const std::uint8_t* low,
                                                  const std::uint8_t* high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lows = _mm256_and_si256(bytes, nibble);
  const __m256i highs = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
  return _mm256_and_si256(
      _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(low)), lows),
      _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(high)), highs));
}

// Eight buckets of pairs, compared by their nibbles: a few instructions for
// 32 positions, however many pairs.
__attribute__((target("avx2"))) std::uint64_t PairsAtWide(const std::uint8_t* at,
                                                          const KeyPairTables& tables) {
  std::uint64_t found = 0;
  for (std::size_t half = 0; half < 2; ++half) {
    const std::uint8_t* from = at + 32 * half;
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i fourth = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 3));
    const __m256i both = _mm256_and_si256(BucketsOf(first, tables.lowA, tables.highA),
                                          BucketsOf(fourth, tables.lowB, tables.highB));
    const auto none = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(both, _mm256_setzero_si256())));
    found |= std::uint64_t{~none} << (32 * half);
  }
  return found;
}

// Which of eight keys the filter passes, a bit each: their words gathered
// at once.
__attribute__((target("avx2"), always_inline)) inline std::uint32_t FilterPasses(
    __m256i keys, const std::uint32_t* words, int shift) {
  const __m256i wordMultiplier = _mm256_set1_epi32(static_cast<int>(kWordMultiplier));
  const __m256i bitsMultiplier = _mm256_set1_epi32(static_cast<int>(kBitsMultiplier));
  const __m128i wordShift = _mm_cvtsi32_si128(shift);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i fiveBits = _mm256_set1_epi32(31);
  const auto* table = reinterpret_cast<const int*>(words);
  const __m256i word = _mm256_i32gather_epi32(
      table, _mm256_srl_epi32(_mm256_mullo_epi32(keys, wordMultiplier), wordShift), 4);
  const __m256i hash = _mm256_mullo_epi32(keys, bitsMultiplier);
  const __m256i bits = _mm256_or_si256(
      _mm256_or_si256(
          _mm256_sllv_epi32(one, _mm256_srli_epi32(hash, 27)),
          _mm256_sllv_epi32(one, _mm256_and_si256(_mm256_srli_epi32(hash, 22), fiveBits))),
      _mm256_sllv_epi32(one, _mm256_and_si256(_mm256_srli_epi32(hash, 17), fiveBits)));
  return static_cast<std::uint32_t>(_mm256_movemask_ps(
      _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(word, bits), bits))));
}

// Eight positions' keys spread from 16 bytes, hashed, and their words of
// the filter gathered at once.
__attribute__((target("avx2"))) std::size_t FilterCandidatesWide(const std::uint8_t* bytes,
                                                                 std::size_t count,
                                                                 const std::uint32_t* words,
                                                                 int shift, std::uint32_t* found,
                                                                 std::size_t room) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 3, 4, 5, 6, 4, 5, 6,
                                          7, 5, 6, 7, 8, 6, 7, 8, 9, 7, 8, 9, 10);
  std::size_t written = 0;
  std::size_t p = 0;
  // 16 bytes read for 8 positions, which need 11 of them.
  for (; p + 13 <= count; p += 8) {
    const __m256i keys = _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p))),
        spread);
    auto mask = FilterPasses(keys, words, shift);
    for (; mask != 0; mask &= mask - 1) {
      found[written++] =
          static_cast<std::uint32_t>(p + static_cast<std::size_t>(std::countr_zero(mask)));
      if (written == room) return written;
    }
  }
  return StridedCandidatesPlain(bytes, p, count, 1, words, shift, found, written, room);
}

// The same, 64 positions in one step where the processor has 64-byte
// compares.
__attribute__((target("avx512f,avx512bw"))) __m512i BucketsOf64(__m512i bytes,
                                                                const std::uint8_t* low,
                                                                const std::uint8_t* high) {
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  return _mm512_and_si512(
      _mm512_shuffle_epi8(_mm512_load_si512(low), _mm512_and_si512(bytes, nibble)),
      _mm512_shuffle_epi8(_mm512_load_si512(high),
                          _mm512_and_si512(_mm512_srli_epi16(bytes, 4), nibble)));
}

__attribute__((target("avx512f,avx512bw"))) std::uint64_t PairsAtWidest(
    const std::uint8_t* at, const KeyPairTables& tables) {
  const __m512i both =
      _mm512_and_si512(BucketsOf64(_mm512_loadu_si512(at), tables.lowA, tables.highA),
                       BucketsOf64(_mm512_loadu_si512(at + 3), tables.lowB, tables.highB));
  return _mm512_test_epi8_mask(both, both);
}

// Eight positions `stride` apart, their keys loaded one by one: a gather of
// unaligned bytes costs more than the eight loads.
__attribute__((target("avx2"))) std::size_t StridedCandidatesWide(
    const std::uint8_t* bytes, std::size_t count, std::size_t stride, const std::uint32_t* words,
    int shift, std::uint32_t* found, std::size_t room) {
  std::size_t written = 0;
  std::size_t p = 0;
  for (; p + 7 * stride < count; p += 8 * stride) {
    const std::uint8_t* at = bytes + p;
    const __m256i keys = _mm256_setr_epi32(
        static_cast<int>(KeyAt(at)), static_cast<int>(KeyAt(at + stride)),
        static_cast<int>(KeyAt(at + 2 * stride)), static_cast<int>(KeyAt(at + 3 * stride)),
        static_cast<int>(KeyAt(at + 4 * stride)), static_cast<int>(KeyAt(at + 5 * stride)),
        static_cast<int>(KeyAt(at + 6 * stride)), static_cast<int>(KeyAt(at + 7 * stride)));
    auto mask = FilterPasses(keys, words, shift);
    for (; mask != 0; mask &= mask - 1) {
      found[written++] =
          static_cast<std::uint32_t>(p + stride * static_cast<std::size_t>(std::countr_zero(mask)));
      if (written == room) return written;
    }
  }
  return StridedCandidatesPlain(bytes, p, count, stride, words, shift, found, written, room);
}

std::uint64_t PairsAtNarrow(const std::uint8_t* at, const KeyPairTables& tables) {
  const KeyPairs& pairs = tables.pairs;
  std::uint64_t found = 0;
  for (std::size_t half = 0; half < 4; ++half) {
    const std::uint8_t* from = at + 16 * half;
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3));
    __m128i any = _mm_setzero_si128();
    for (const auto& [a, b] : pairs) {
      any = _mm_or_si128(any,
                         _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(static_cast<char>(a))),
                                       _mm_cmpeq_epi8(last, _mm_set1_epi8(static_cast<char>(b)))));
    }
    found |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(any))} << (16 * half);
  }
  return found;
}
#else
std::uint64_t PairsAtPlain(const std::uint8_t* at, const KeyPairTables& tables) {
  const KeyPairs& pairs = tables.pairs;
  std::uint64_t found = 0;
  for (std::uint32_t i = 0; i < 64; ++i) {
    for (const auto& [a, b] : pairs) {
      if (at[i] == a && at[i + 3] == b) found |= std::uint64_t{1} << i;
    }
  }
  return found;
}
#endif

// The widest compare the processor has.
PairsFinder ChoosePairsFinder() {
#if defined(__x86_64__)
  if (HasWidestCompares()) return PairsAtWidest;
  return HasWideCompares() ? PairsAtWide : PairsAtNarrow;
#else
  return PairsAtPlain;
#endif
}

const PairsFinder kPairsAt = ChoosePairsFinder();

FilterFinder ChooseFilterFinder() {
#if defined(__x86_64__)
  if (HasWideCompares()) return FilterCandidatesWide;
#endif
  return FilterCandidatesNarrow;
}

const FilterFinder kFilterCandidates = ChooseFilterFinder();

StridedFinder ChooseStridedFinder() {
#if defined(__x86_64__)
  if (HasWideCompares()) return StridedCandidatesWide;
#endif
  return StridedCandidatesNarrow;
}

const StridedFinder kStridedCandidates = ChooseStridedFinder();

}  // namespace

bool HasWideCompares() {
#if defined(__x86_64__)
  // Asked before main, maybe before the runtime has read the features.
  static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
  return wide;
#else
  return false;
#endif
}

bool HasWidestCompares() {
#if defined(__x86_64__)
  static const bool widest = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0 &&
                                                        __builtin_cpu_supports("avx512bw") != 0);
  return widest;
#else
  return false;
#endif
}

KeyPairTables TablesOf(KeyPairs pairs) {
  KeyPairTables tables;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto bucket = static_cast<std::uint8_t>(1u << (i % 8));
    const auto [a, b] = pairs[i];
    for (const int lane : {0, 16, 32, 48}) {
      tables.lowA[lane + (a & 15)] |= bucket;
      tables.highA[lane + (a >> 4)] |= bucket;
      tables.lowB[lane + (b & 15)] |= bucket;
      tables.highB[lane + (b >> 4)] |= bucket;
    }
  }
  tables.pairs = std::move(pairs);
  return tables;
}

void KeyFilter::Reset(std::size_t keys) {
  // About 40 bits a key: some 0.03 % of positions pass by chance.
  const int bits = std::clamp(static_cast<int>(std::bit_width(keys * 40 / 32)), 8, 20);
  shift_ = 32 - bits;
  words_.assign(std::size_t{1} << bits, 0);
}

void KeyFilter::Add(std::uint32_t key) { words_[FilterWordOf(key, shift_)] |= FilterBitsOf(key); }

std::size_t KeyFilter::Candidates(const std::uint8_t* bytes, std::size_t count,
                                  std::uint32_t* found, std::size_t room) const {
  return kFilterCandidates(bytes, count, words_.data(), shift_, found, room);
}

std::size_t KeyFilter::StridedCandidates(const std::uint8_t* bytes, std::size_t count,
                                         std::size_t stride, std::uint32_t* found,
                                         std::size_t room) const {
  return kStridedCandidates(bytes, count, stride, words_.data(), shift_, found, room);
}

std::uint64_t KeyPairsAt(const std::uint8_t* at, const KeyPairTables& tables) {
  return kPairsAt(at, tables);
}

}  // namespace hexmend::kit
