// Text the format reads, and hexmend applies, that is probably a slip of
// the person who wrote it: a dropped digit, an offset with a digit too many,
// a size line that is not a number, an editor's stray line feed. Each is the
// warning's words, or empty where the text is sound.
#pragma once

#include <string>
#include <string_view>

namespace hexmend {

// Any line: a LF inside it, which only CR ends.
std::string LineFeedSlip(std::string_view line);
// Line 4: a size that does not parse, and so reads as 0.
std::string SizeSlip(std::string_view line);
// A record's OFS:, OLD: or NEW: line that the grammar accepts: an offset of
// more than 8 digits (only the last 8 count), or a byte list whose last byte
// has one digit.
std::string RecordLineSlip(std::string_view line);
// A cheap test that a record line may hold one: an offset line long enough
// for 9 digits, or a line whose last item has one character.
inline bool MayHoldRecordSlip(std::string_view line) {
  const std::size_t end = line.find_last_not_of(' ');
  if (end == std::string_view::npos || end < 4) return false;
  const bool longOffset = line.size() > 12 && (line[1] == 'F' || line[1] == 'f');
  return longOffset || line[end - 1] == ' ' || line[end - 1] == ':';
}

}  // namespace hexmend
