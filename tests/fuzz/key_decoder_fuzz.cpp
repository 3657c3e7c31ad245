// The key decoder on any bytes a terminal could send for one key press, all
// at once: the console takes bytes while the sequence is incomplete, however
// long, and the key press must end where the model says.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/key_decoder.h"
#include "tests/fuzz/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hexmend;
  KeySequence key;
  std::size_t taken = 0;
  while (taken < size && !key.Complete()) key.Take(data[taken++]);
  if (taken != model::KeyPressLength(data, size)) std::abort();
  const KeyPress decoded = key.Decode();
  if (decoded.code != 0 && decoded.scan != 0) std::abort();
  if (taken == 1 && data[0] != 0 && decoded.code != data[0]) std::abort();
  if (taken > 1 && decoded.code != 0) std::abort();  // a sequence is never an answer
  if (taken > kMaxKeySequence && !(decoded == KeyPress{0, 0})) std::abort();
  return 0;
}
