// Compares of many bytes at once, as wide as the processor has them (AVX2,
// else SSE2, else plain C), for the byte search and the file map.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace hexmend::kit {

// Pairs of a key's first byte and the byte three after it.
using KeyPairs = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

// Whether the processor has AVX2.
bool HasWideCompares();

// The pairs, and for the widest compare, tables of eight buckets of them:
// for each value of a nibble, the buckets holding a pair whose first byte
// (A) or fourth (B) has it as its low or high nibble, each table twice, for
// the two halves of a 32-byte compare.
struct KeyPairTables {
  KeyPairs pairs;
  alignas(32) std::uint8_t lowA[32] = {};
  alignas(32) std::uint8_t highA[32] = {};
  alignas(32) std::uint8_t lowB[32] = {};
  alignas(32) std::uint8_t highB[32] = {};
};
KeyPairTables TablesOf(KeyPairs pairs);

// The positions among the 64 from `at` whose byte and the byte three after
// it may be one of the pairs, one bit each, lowest first: every position
// that is, and with more than eight pairs a few that are not. Reads 67 bytes.
std::uint64_t KeyPairsAt(const std::uint8_t* at, const KeyPairTables& tables);

}  // namespace hexmend::kit
