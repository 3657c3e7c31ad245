// Reads a UPS patch's hunks: XOR bytes that turn each input byte into its
// output byte, which also turn the output back into the input.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kit/foreign/patch_bytes.h"

namespace hexmend::kit {

struct UpsSizes {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
};

// The two sizes after the mark, where `patch` stands; the damage without the
// patch's name, or empty.
std::string ReadUpsSizes(PatchBytes& patch, UpsSizes& sizes);

// The hunks, each a number of bytes to skip and XOR bytes ended by a 00 byte,
// as runs of XOR bytes one by one, each after the one before, within the
// `size` bytes of the file; `patch` stands after the sizes.
class UpsRuns {
 public:
  UpsRuns(PatchBytes& patch, std::uint64_t size);

  // The next run's offset and XOR bytes, valid until the next call; false at
  // the end of the hunks, or where the patch is damaged, which Damage() says.
  bool Next(std::uint64_t& offset, std::span<const std::uint8_t>& xors);
  // What makes the patch unreadable, without its name, or empty.
  const std::string& Damage() const { return damage_; }

 private:
  bool Stop(std::string damage);
  bool PastTheEnd();

  PatchBytes& patch_;
  const std::uint64_t size_;
  std::vector<std::uint8_t> xors_;
  std::uint64_t position_ = 0;
  bool inHunk_ = false;  // the last run ended before the hunk's 00 byte
  std::string damage_;
};

// The damage of the hunks, or empty.
std::string ReadUpsHunks(PatchBytes& patch, std::uint64_t size);

// What stops a number short, without the patch's name.
std::string NumberProblem(const PatchBytes& patch, std::string_view what);

}  // namespace hexmend::kit
