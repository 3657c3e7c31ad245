// The key decoder on any bytes a terminal could send for one key press.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hexmend;
  // The console gathers bytes while the sequence is incomplete, at most 16.
  std::size_t taken = size == 0 ? 0 : 1;
  const std::span<const std::uint8_t> bytes(data, std::min(size, kMaxKeySequence));
  if (taken == 1 && bytes[0] == kEscape) {
    while (taken < bytes.size() && !IsCompleteKeySequence(bytes.first(taken))) ++taken;
  }
  const KeyPress key = DecodeKey(bytes.first(taken));
  if (key.code != 0 && key.scan != 0) std::abort();
  if (taken == 1 && bytes[0] != 0 && key.code != bytes[0]) std::abort();
  if (taken > 1 && key.code != 0) std::abort();  // a sequence is never an answer
  return 0;
}
