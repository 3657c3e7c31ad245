#include "patchfile/slips.h"

#include <array>
#include <cstdio>

#include "patchfile/fields.h"
#include "platform/shown_text.h"

namespace hexmend {
namespace {

// The operand after a four-character keyword, in either case, or nothing;
// a character at a time, as a check reads millions of these lines.
bool OperandOf(std::string_view keyword, std::string_view line, std::string_view& operand) {
  if (line.size() < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    const char c = line[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) != keyword[i]) return false;
  }
  operand = TrimBlanks(line.substr(keyword.size()));
  return true;
}

std::string OffsetSlip(std::string_view operand) {
  constexpr std::size_t kDigits = 8;
  if (operand.size() <= kDigits) return {};
  const std::int32_t value = HexToLong(operand);
  if (value == kNoValue) return {};
  char reads[16];
  std::snprintf(reads, sizeof reads, "%X", static_cast<unsigned>(value));
  return "the offset " + ShownText(operand) + " has more than 8 digits: it reads as " + reads;
}

std::string ByteListSlip(std::string_view operand) {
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
  std::string_view operand;
  if (OperandOf("OFS:", line, operand)) return OffsetSlip(operand);
  if (OperandOf("OLD:", line, operand) || OperandOf("NEW:", line, operand))
    return ByteListSlip(operand);
  return {};
}

}  // namespace hexmend
