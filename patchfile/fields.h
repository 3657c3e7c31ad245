// The field parsers of the patch file. All are pure functions of their text.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "patchfile/short_text.h"

namespace hexmend {

// What a patch file's first line starts with, in any case.
inline constexpr std::string_view kSignature = "HEXMEND";
// HexToLong's answer for a bad text; eight F digits read the same.
inline constexpr std::int32_t kNoValue = -1;
// The most bytes one record may replace.
inline constexpr std::size_t kMaxRecordBytes = 25;

using RecordBytes = std::span<std::uint8_t, kMaxRecordBytes>;

struct LongDecimal {
  std::int32_t value = 0;  // 0 when !ok
  bool ok = false;
};

// Removes leading and trailing blanks (code 32 only; a tab is kept).
std::string_view TrimBlanks(std::string_view text);

// Capitalises "a" to "z"; every other code stays.
ShortText UpperCaseText(std::string_view text);

// Reads hexadecimal digits of either case, keeping the low 32 bits of the
// value; kNoValue for an empty text or any other character.
std::int32_t HexToLong(std::string_view text);

// Reads two-digit hexadecimal items separated by one blank (the last item may
// have one digit). Returns the item count, 0 for a bad text; items past the
// room of `bytes` are counted but not stored.
std::int16_t ParseHexBytes(std::string_view text, RecordBytes bytes);

// Reads optional blanks, an optional sign, then decimal digits or "$" and
// hexadecimal digits, with nothing after them.
LongDecimal ParseLongDecimal(std::string_view text);

// Whether a patch file's first line carries the signature.
bool HasSignature(std::string_view firstLine);

}  // namespace hexmend
