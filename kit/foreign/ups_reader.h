// Reads a UPS patch's hunks onto a view of the file they change: XOR bytes
// that turn each input byte into its output byte, which also turn the
// output back into the input.
#pragma once

#include <cstdint>
#include <string>

#include "kit/foreign/patch_bytes.h"
#include "kit/store/target_view.h"

namespace hexmend::kit {

struct UpsSizes {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
};

// The two sizes after the mark, where `patch` stands; the damage without the
// patch's name, or empty.
std::string ReadUpsSizes(PatchBytes& patch, UpsSizes& sizes);

// The hunks, each a number of bytes to skip and XOR bytes ended by a 00 byte,
// applied onto the `size` bytes of the view; the damage, or empty.
std::string ReadUpsHunks(PatchBytes& patch, TargetView& result, std::uint64_t size);

// What stops a number short, without the patch's name.
std::string NumberProblem(const PatchBytes& patch, std::string_view what);

}  // namespace hexmend::kit
