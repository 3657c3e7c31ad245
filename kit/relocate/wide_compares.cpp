#include "kit/relocate/wide_compares.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace hexmend::kit {
namespace {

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
  for (int half = 0; half < 2; ++half) {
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

std::uint64_t PairsAtNarrow(const std::uint8_t* at, const KeyPairTables& tables) {
  const KeyPairs& pairs = tables.pairs;
  std::uint64_t found = 0;
  for (int half = 0; half < 4; ++half) {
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
  return HasWideCompares() ? PairsAtWide : PairsAtNarrow;
#else
  return PairsAtPlain;
#endif
}

const PairsFinder kPairsAt = ChoosePairsFinder();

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

KeyPairTables TablesOf(KeyPairs pairs) {
  KeyPairTables tables;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto bucket = static_cast<std::uint8_t>(1u << (i % 8));
    const auto [a, b] = pairs[i];
    for (const int lane : {0, 16}) {
      tables.lowA[lane + (a & 15)] |= bucket;
      tables.highA[lane + (a >> 4)] |= bucket;
      tables.lowB[lane + (b & 15)] |= bucket;
      tables.highB[lane + (b >> 4)] |= bucket;
    }
  }
  tables.pairs = std::move(pairs);
  return tables;
}

std::uint64_t KeyPairsAt(const std::uint8_t* at, const KeyPairTables& tables) {
  return kPairsAt(at, tables);
}

}  // namespace hexmend::kit
