#include "patchfile/fields.h"

#include <limits>
#include <optional>

namespace hexmend {
namespace {

constexpr char kBlank = ' ';

std::optional<std::uint32_t> HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  return std::nullopt;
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
    std::optional<std::uint32_t> digit = HexDigitValue(c);
    if (!digit) return kNoValue;
    value = (value << 4) + *digit;
  }
  return static_cast<std::int32_t>(value);
}

std::int16_t ParseHexBytes(std::string_view text, RecordBytes bytes) {
  int count = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::int32_t value = HexToLong(text.substr(position, 2));
    if (value == kNoValue) return 0;
    if (static_cast<std::size_t>(count) < bytes.size()) {
      bytes[static_cast<std::size_t>(count)] = static_cast<std::uint8_t>(value & 0xFF);
    }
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
  if (value != 0 && (value < 0) != negative) return {};
  return {value, true};
}

bool HasSignature(std::string_view firstLine) {
  return UpperCaseText(firstLine).View().substr(0, kSignature.size()) == kSignature;
}

}  // namespace hexmend
