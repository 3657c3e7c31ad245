// Compares of many bytes at once, as wide as the processor has them
// (AVX-512, else AVX2, else SSE2, else plain C), for the byte search, the file
// map and the neighbours' strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace hexmend::kit {

// Pairs of a key's first byte and the byte three after it.
using KeyPairs = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

// Whether the processor has AVX2; AVX-512 (its byte compares too).
bool HasWideCompares();
bool HasWidestCompares();

// The pairs, and for the widest compare, tables of eight buckets of them:
// for each value of a nibble, the buckets holding a pair whose first byte
// (A) or fourth (B) has it as its low or high nibble, each table four
// times, for the quarters of a 64-byte compare.
struct KeyPairTables {
  KeyPairs pairs;
  alignas(64) std::uint8_t lowA[64] = {};
  alignas(64) std::uint8_t highA[64] = {};
  alignas(64) std::uint8_t lowB[64] = {};
  alignas(64) std::uint8_t highB[64] = {};
};
KeyPairTables TablesOf(KeyPairs pairs);

// The positions among the 64 from `at` whose byte and the byte three after
// it may be one of the pairs, one bit each, lowest first: every position
// that is, and with more than eight pairs a few that are not. Reads 67 bytes.
std::uint64_t KeyPairsAt(const std::uint8_t* at, const KeyPairTables& tables);

// Many keys: a filter of their four-byte values, three bits of one 32-bit
// word each, tested at 8 positions at a time. A position it passes may hold
// a key; one it fails holds none.
class KeyFilter {
 public:
  // Room for `keys` keys with few false hits, in at most 4 MiB.
  void Reset(std::size_t keys);
  void Add(std::uint32_t key);
  bool Empty() const { return words_.empty(); }

  // Writes the positions among [0, count) of `bytes` whose four bytes may be
  // a key, lowest first, to `found`, as many as `room` holds, and returns
  // how many; reads `count` + 3 bytes. Where `found` filled up, the
  // positions after the last one written are still to be judged.
  std::size_t Candidates(const std::uint8_t* bytes, std::size_t count, std::uint32_t* found,
                         std::size_t room) const;
  // The same for the positions 0, stride, 2 stride... below `count`.
  std::size_t StridedCandidates(const std::uint8_t* bytes, std::size_t count, std::size_t stride,
                                std::uint32_t* found, std::size_t room) const;

 private:
  std::vector<std::uint32_t> words_;
  int shift_ = 32;  // a key's word: the top bits of its first hash
};

}  // namespace hexmend::kit
