#include "kit/foreign/ups_reader.h"

#include <vector>

namespace hexmend::kit {

std::string NumberProblem(const PatchBytes& patch, std::string_view what) {
  switch (patch.Stopped()) {
    case PatchBytes::Stop::TooLarge: return "a number is too large: " + std::string(what);
    case PatchBytes::Stop::ReadFailed: return "cannot be read to the end";
    default: return "a number runs past the end: " + std::string(what);
  }
}

std::string ReadUpsSizes(PatchBytes& patch, UpsSizes& sizes) {
  if (!patch.Number(sizes.input) || !patch.Number(sizes.output))
    return NumberProblem(patch, "its sizes");
  return {};
}

std::string ReadUpsHunks(PatchBytes& patch, TargetView& result, std::uint64_t size) {
  constexpr std::size_t kRun = 4096;
  std::vector<std::uint8_t> xors;
  std::vector<std::uint8_t> bytes;
  xors.reserve(kRun);
  // XOR bytes are gathered into runs, each applied with a read and a write.
  const auto apply = [&](std::uint64_t at) {
    if (xors.empty()) return true;
    if (at + xors.size() > size) return false;
    if (result.Read(at, xors.size(), bytes) && bytes.size() == xors.size()) {
      for (std::size_t i = 0; i < xors.size(); ++i) bytes[i] ^= xors[i];
      (void)result.Write(at, bytes);
    }
    xors.clear();
    return true;
  };
  // Not const, so that the return that ends the read moves it out.
  std::string pastTheEnd =
      "a hunk changes bytes past the " + std::to_string(size) + " bytes of the file";
  for (std::uint64_t position = 0; patch.Left() > 0;) {
    std::uint64_t skip = 0;
    if (!patch.Number(skip)) return NumberProblem(patch, "a hunk's skip");
    if (skip > size) return pastTheEnd;
    position += skip;
    std::uint64_t runAt = position;
    for (;;) {
      std::uint8_t x = 0;
      if (!patch.Byte(x)) {
        if (patch.Stopped() == PatchBytes::Stop::ReadFailed) return "cannot be read to the end";
        return "cut short: a hunk has no 00 byte to end it";
      }
      if (x == 0) break;
      xors.push_back(x);
      if (xors.size() == kRun) {
        if (!apply(runAt)) return pastTheEnd;
        runAt += kRun;
      }
    }
    const std::uint64_t end = runAt + xors.size();
    if (!apply(runAt)) return pastTheEnd;
    // The 00 byte stands for one more unchanged byte.
    position = end + 1;
    if (position > size + 1) return pastTheEnd;
  }
  return {};
}

}  // namespace hexmend::kit
