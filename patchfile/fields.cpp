#include "patchfile/fields.h"

#include <array>
#include <limits>
#include <optional>

namespace hexmend {
namespace {

constexpr char kBlank = ' ';

// Each character's value as a hexadecimal digit, or kNotHex: one load a
// digit, for the millions of digits a large patch holds.
constexpr std::uint8_t kNotHex = 0xFF;
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotHex);
  for (int c = '0'; c <= '9'; ++c)
    values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) {
    values[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
    values[static_cast<std::size_t>(c) + 32] = static_cast<std::uint8_t>(c - 'A' + 10);
  }
  return values;
}();

std::optional<std::uint32_t> HexDigitValue(char c) {
  // The cast matters where char is signed: a character such as 0xE9 would otherwise become a
  // negative number and index outside the table.
  const std::uint8_t value = kHexValues[static_cast<std::uint8_t>(c)];
  if (value == kNotHex) return std::nullopt;
  return value;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The hexadecimal form after "$": a digit that would shift a set bit out of
// 32 bits makes the text bad.
std::optional<std::uint32_t> ReadDollarHex(std::string_view digits) {
  std::uint32_t value = 0;
  std::size_t used = 0;
  for (; used < digits.size(); ++used) {
    std::optional<std::uint32_t> digit = HexDigitValue(digits[used]);
    if (!digit) break;
    // Tested before the shift, so leading zeros cost nothing: "$0000000100" gives 256, while the
    // ninth digit of "$100000000" finds one of the top four bits set and is refused.
    if ((value & 0xF0000000u) != 0) return std::nullopt;
    value = (value << 4) | *digit;
  }
  if (used == 0 || used != digits.size()) return std::nullopt;
  return value;
}

// The decimal form: building stops being safe once the value reaches 2^28,
// which keeps every accepted value inside 32 unsigned bits.
std::optional<std::uint32_t> ReadDecimal(std::string_view digits) {
  std::uint32_t value = 0;
  std::size_t used = 0;
  for (; used < digits.size() && IsDecimalDigit(digits[used]); ++used) {
    // The largest value let through is 268435455, and with a last digit 9 it becomes 2684354559,
    // still below 2^32.
    if (value >= 0x10000000u) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(digits[used] - '0');
  }
  if (used != digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

ShortText UpperCaseText(std::string_view text) {
  ShortText upper;
  for (char c : text.substr(0, ShortText::kCapacity)) {
    upper.Append(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  }
  return upper;
}

std::int32_t HexToLong(std::string_view text) {
  if (text.empty()) return kNoValue;
  std::uint32_t value = 0;
  for (char c : text) {
    const std::uint8_t digit = kHexValues[static_cast<std::uint8_t>(c)];
    if (digit == kNotHex) return kNoValue;
    value = (value << 4) + digit;
  }
  return static_cast<std::int32_t>(value);
}

std::int16_t ParseHexBytes(std::string_view text, RecordBytes bytes) {
  int count = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    // The item's one or two digits, as HexToLong reads them.
    const std::uint8_t high = kHexValues[static_cast<std::uint8_t>(text[position])];
    // A missing second digit counts as 0 here only to pass the next test; the value below then
    // uses the first digit alone, so "7" gives 7, not 0x70.
    const std::uint8_t low =
        position + 1 < text.size() ? kHexValues[static_cast<std::uint8_t>(text[position + 1])] : 0;
    // Items before a bad one are already stored, so after a result of 0 the caller cannot take
    // bytes as untouched.
    if (high == kNotHex || low == kNotHex) return 0;
    const int value = position + 1 < text.size() ? high * 16 + low : high;
    if (static_cast<std::size_t>(count) < bytes.size()) {
      bytes[static_cast<std::size_t>(count)] = static_cast<std::uint8_t>(value & 0xFF);
    }
    // Stops at 32767 so that the narrowing on return cannot turn a long text's count negative.
    if (count < std::numeric_limits<std::int16_t>::max()) ++count;
    position += 2;
    if (position >= text.size()) break;
    if (text[position] != kBlank) return 0;
    ++position;
  }
  return static_cast<std::int16_t>(count);
}

LongDecimal ParseLongDecimal(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  text.remove_prefix(first);
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') {
    text.remove_prefix(1);
    // ReadDecimal takes an empty text as 0, so a sign with nothing after it has to be refused
    // here.
    if (text.empty()) return {};
  }
  if (text.front() == '$') {
    std::optional<std::uint32_t> magnitude = ReadDollarHex(text.substr(1));
    if (!magnitude) return {};
    const std::uint32_t bits = negative ? 0u - *magnitude : *magnitude;
    return {static_cast<std::int32_t>(bits), true};
  }
  std::optional<std::uint32_t> magnitude = ReadDecimal(text);
  if (!magnitude) return {};
  const auto value = static_cast<std::int32_t>(negative ? 0u - *magnitude : *magnitude);
  // A magnitude too large for its sign flips in the cast: "2147483648" turns negative with no
  // minus and is refused, while "-2147483648" agrees with its minus and passes. Zero has no sign,
  // so "-0" is accepted.
  if (value != 0 && (value < 0) != negative) return {};
  return {value, true};
}

bool HasSignature(std::string_view firstLine) {
  return UpperCaseText(firstLine).View().substr(0, kSignature.size()) == kSignature;
}

}  // namespace hexmend
