// The five field parsers against the plain model, on any text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "patchfile/fields.h"
#include "tests/fuzz/model.h"

namespace {

// Aborts so that the fuzzer records the input as a crash; unlike assert, it still checks under
// NDEBUG.
void Expect(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hexmend;
  // Longer inputs are cut to their first 255 bytes, not rejected.
  const std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 255));

  Expect(std::string(TrimBlanks(text)) == model::Trim(text));

  const ShortText upper = UpperCaseText(text);
  Expect(upper.Length() == text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only a to z may change: 'a' (97) becomes 'A' (65), and bytes above 127 stay as they are.
    Expect(upper[i] == (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c));
  }

  const std::optional<std::uint32_t> hex = model::Hex(text);
  // The cast keeps the 32 bits, so a model value of 0xFFFFFFFF is expected as -1.
  Expect(HexToLong(text) == (hex ? static_cast<std::int32_t>(*hex) : kNoValue));

  std::array<std::uint8_t, kMaxRecordBytes> bytes{};
  std::vector<std::uint8_t> modelBytes;
  const int count = model::HexBytes(text, modelBytes);
  Expect(ParseHexBytes(text, bytes) == count);
  // The model's list may outgrow the array, so the bound keeps the index inside it.
  for (std::size_t i = 0; i < std::min<std::size_t>(modelBytes.size(), kMaxRecordBytes); ++i) {
    Expect(bytes[i] == modelBytes[i]);
  }

  const LongDecimal size_ = ParseLongDecimal(text);
  const std::optional<std::int32_t> modelSize = model::Size(text);
  Expect(size_.ok == modelSize.has_value());
  // A refused text must also leave the value 0.
  Expect(size_.value == modelSize.value_or(0));
  return 0;
}
