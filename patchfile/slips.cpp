/*
 * Words a warning for patch text that is accepted but may not mean what it seems to.
 * RecordLineSlip picks a check by the line's keyword, and both record checks use the grammar's own
 * parsers, so an operand that does not parse gets no warning.
 */
#include "patchfile/slips.h"

#include <array>

#include "patchfile/fields.h"
#include "patchfile/record_interpreter.h"
#include "patchfile/writer.h"
#include "platform/shown_text.h"

namespace hexmend {
namespace {

std::string OffsetSlip(std::string_view operand) {
  constexpr std::size_t kDigits = 8;
  // Leading zeros count as digits: 000000012 is reported although it still reads as 12.
  if (operand.size() <= kDigits) return {};
  const std::int32_t value = HexToLong(operand);
  if (value == kNoValue) return {};
  return "the offset " + ShownText(operand) + " has more than 8 digits: it reads as " +
         HexNumber(static_cast<std::uint32_t>(value));
}

std::string ByteListSlip(std::string_view operand) {
  // The operand comes trimmed, so its last character belongs to the last item: "01 5" has a blank
  // before the 5 and qualifies, "01 05" does not.
  const bool oneDigit =
      !operand.empty() && (operand.size() == 1 || operand[operand.size() - 2] == ' ');
  if (!oneDigit) return {};
  std::array<std::uint8_t, kMaxRecordBytes> bytes{};
  if (ParseHexBytes(operand, bytes) <= 0) return {};
  const std::string digit(1, operand.back());
  return "the last byte is one digit: " + digit + " reads as 0" +
         std::string(UpperCaseText(digit).View());
}

}  // namespace

std::string LineFeedSlip(std::string_view line) {
  if (line.find('\n') == std::string_view::npos) return {};
  return "the line holds a line feed, which hexmend reads as an ordinary character";
}

std::string SizeSlip(std::string_view line) {
  if (ParseLongDecimal(line).ok) return {};
  return "the size \"" + ShownText(line) + "\" is not a number: it reads as 0";
}

std::string RecordLineSlip(std::string_view line) {
  if (const auto offset = OperandAfter("OFS:", line)) return OffsetSlip(*offset);
  if (const auto bytes = OperandAfter("OLD:", line)) return ByteListSlip(*bytes);
  if (const auto bytes = OperandAfter("NEW:", line)) return ByteListSlip(*bytes);
  return {};
}

}  // namespace hexmend
