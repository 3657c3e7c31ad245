// How ORIGINAL maps into TARGET, learnt from strings that stand once in
// each: positions of both files are sampled where their bytes say so (the
// same bytes are sampled wherever they stand), each sample named by a
// fingerprint of the bytes from it; the samples unique in both files pair a
// position of ORIGINAL with one of TARGET, and the pairs that keep their
// order give a move for each region.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kit/relocate/placement.h"

namespace hexmend::kit {

// The bytes a fingerprint covers: a sample this close to a file's end is
// not taken.
inline constexpr std::uint64_t kSampleBytes = 16;

class FileMap {
 public:
  // Samples about one position in 2^bits, bits chosen for the larger file:
  // dense in small files, about a quarter of a million in the largest.
  FileMap(std::uint64_t originalSize, std::uint64_t targetSize);

  // The first pass, over all of ORIGINAL in order: `bytes` holds the file
  // from `start`; positions [from, to) are sampled, and at least
  // kSampleBytes - 1 bytes past `to` are held where the file has them.
  void SampleOriginal(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                      std::uint64_t to, std::uint64_t fileSize);
  // After the first pass: keeps the samples that stand once.
  void EndOriginal();
  // The second pass, over TARGET, alike.
  void SampleTarget(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                    std::uint64_t to, std::uint64_t fileSize);
  // After the second pass: the pairs that keep their order, between the
  // files' starts and their ends, which pair too.
  void EndTarget();

  // The moves of the nearest pairs on each side of a group starting at
  // `start` in ORIGINAL, lowest to highest; none where only the files'
  // starts and ends stand around it.
  std::optional<MoveBand> BandAround(std::uint64_t start) const;

  std::size_t Pairs() const { return pairs_.size(); }

 private:
  // 12 bytes, not 16: a quarter of a million of them a file.
  struct __attribute__((packed, aligned(4))) Sample {
    std::uint64_t fingerprint;
    std::uint32_t at;
  };
  struct Pair {
    std::uint32_t original;
    std::uint32_t target;
  };
  template <typename Take>
  void Sample(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from, std::uint64_t to,
              std::uint64_t fileSize, const Take& take) const;

  std::uint64_t originalSize_;
  std::uint64_t targetSize_;
  int bits_;
  static constexpr int kPresentBits = 23;
  std::vector<struct Sample> original_;  // by fingerprint, once each
  std::vector<std::uint64_t> present_;   // a bit a fingerprint's top bits, of ORIGINAL's
  std::vector<struct Sample> target_;    // those whose bit is set
  std::vector<Pair> pairs_;              // by position in ORIGINAL
};

}  // namespace hexmend::kit
