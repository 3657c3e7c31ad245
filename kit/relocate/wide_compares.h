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

// The positions among the 64 from `at` whose byte and the byte three after
// it are one of the pairs, one bit each, lowest first. Reads 67 bytes.
std::uint64_t KeyPairsAt(const std::uint8_t* at, const KeyPairs& pairs);

}  // namespace hexmend::kit
