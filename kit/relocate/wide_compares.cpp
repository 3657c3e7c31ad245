/*
 * Tests 64 neighbouring positions at once for a key's two outer bytes. KeyPairsAt goes through
 * kPairsAt, a pointer set once at static initialization to the AVX2, SSE2 or plain version. The
 * versions return the same mask for the same bytes, so the choice changes only the speed. A set
 * bit says nothing of the two bytes between the outer ones, which are not looked at here.
 */
#include "kit/relocate/wide_compares.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace hexmend::kit {
namespace {

// The positions among the 64 from `at` whose byte and the byte three after
// it are one of the pairs, one bit each, lowest first.
using PairsFinder = std::uint64_t (*)(const std::uint8_t*, const KeyPairs&);

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::uint64_t PairsAtWide(const std::uint8_t* at,
                                                          const KeyPairs& pairs) {
  // Unaligned loads, so `at` may be any address. The last one covers at + 35 to at + 66, which is
  // why 67 bytes must be readable for 64 positions.
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 3));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
  const __m256i secondLast = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 35));
  __m256i low = _mm256_setzero_si256();
  __m256i high = _mm256_setzero_si256();
  for (const auto& [a, b] : pairs) {
    const __m256i wantA = _mm256_set1_epi8(static_cast<char>(a));
    const __m256i wantB = _mm256_set1_epi8(static_cast<char>(b));
    low = _mm256_or_si256(
        low, _mm256_and_si256(_mm256_cmpeq_epi8(first, wantA), _mm256_cmpeq_epi8(last, wantB)));
    high = _mm256_or_si256(high, _mm256_and_si256(_mm256_cmpeq_epi8(second, wantA),
                                                  _mm256_cmpeq_epi8(secondLast, wantB)));
  }
  // The mask comes back as a signed int. Without the cast to 32 unsigned bits, a match at position
  // 31 would extend its sign and set bits 32 to 63 as well.
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
         (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32);
}

std::uint64_t PairsAtNarrow(const std::uint8_t* at, const KeyPairs& pairs) {
  std::uint64_t found = 0;
  // Four steps of 16 positions, each filling its own 16 bits of the result: a match at byte 2 of
  // the third step sets bit 34.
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
std::uint64_t PairsAtPlain(const std::uint8_t* at, const KeyPairs& pairs) {
  std::uint64_t found = 0;
  for (std::uint32_t i = 0; i < 64; ++i) {
    for (const auto& [a, b] : pairs) {
      // Several pairs may match at different positions, so bits are gathered with "or"; an empty
      // list of pairs gives 0.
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

std::uint64_t KeyPairsAt(const std::uint8_t* at, const KeyPairs& pairs) {
  return kPairsAt(at, pairs);
}

}  // namespace hexmend::kit
