/*
 * Turns a patch's sums into three text lines and recognises those lines again in a patch being
 * read. SumLines builds the texts from the same prefixes that the parsers test, so the two
 * directions agree on the form. PeekSumLines splits the bytes ahead into three lines and sets the
 * sums only if each one parses. ReadSumLines peeks first and reads lines off only after that
 * succeeded, so other comment lines stay unread.
 */
#include "patchfile/sum_lines.h"

#include <algorithm>
#include <string_view>

namespace hexmend {
namespace {

constexpr std::string_view kBefore = "#sha256 before: ";
constexpr std::string_view kAfter = "#sha256 after: ";
constexpr std::string_view kRecords = "#records: ";

// The exact length is tested before any digit, so the loop can index all 64 without passing the
// line's end, and a line with anything after the sum is refused.
std::optional<Sha256Sum> ParseSum(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix) || line.size() != prefix.size() + 64) return std::nullopt;
  Sha256Sum sum{};
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = line[prefix.size() + i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // Even digits fill the high half of a byte: "a3" gives 0xA0 first, then 0xA0 | 0x03 = 0xA3.
    sum[i / 2] = static_cast<std::uint8_t>(sum[i / 2] | (digit << (i % 2 == 0 ? 4 : 0)));
  }
  return sum;
}

// A count in decimal, without sign, blanks or leading zeros.
std::optional<std::uint64_t> ParseRecords(std::string_view line) {
  if (!line.starts_with(kRecords)) return std::nullopt;
  const std::string_view digits = line.substr(kRecords.size());
  // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the loop cannot
  // overflow. "0" passes, "07" does not.
  if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits[0] == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

std::string SumText(const Sha256Sum& sum) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : sum) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::array<std::string, 3> SumLines(const PatchSums& sums) {
  return {std::string(kBefore) + SumText(sums.before), std::string(kAfter) + SumText(sums.after),
          std::string(kRecords) + std::to_string(sums.records)};
}

std::string SumLinesText(const PatchSums& sums) {
  std::string text;
  for (const std::string& line : SumLines(sums)) text += line + "\r\n";
  return text;
}

IoStatus PeekSumLines(LineReader& reader, std::optional<PatchSums>& sums) {
  sums.reset();
  // The three lines, each with its line end, fit in this many bytes.
  constexpr std::size_t kMost = 256;
  std::span<const std::uint8_t> bytes;
  if (const IoStatus status = reader.PeekBytes(kMost, bytes); status.Failed()) return status;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::array<std::string_view, 3> lines;
  std::size_t at = 0;
  for (std::string_view& line : lines) {
    // As the line reader reads: CR or CR LF ends a line, Ctrl-Z the text.
    const std::size_t end = std::min(text.find_first_of("\r\x1A", at), text.size());
    line = text.substr(at, end - at);
    // The longest sum lines take 82 + 81 + 31 = 194 bytes with their line ends, so a line still
    // open at byte 256 cannot be one. In a shorter text the end closes the line, and a last line
    // without CR LF still counts.
    if (end == text.size() && text.size() == kMost) return kIoOk;  // too long for a sum line
    at = end;
    if (at < text.size() && text[at] == '\r') {
      ++at;
      if (at < text.size() && text[at] == '\n') ++at;
    } else {
      at = text.size();  // the text ends: the lines after are empty
    }
  }
  const std::optional<Sha256Sum> before = ParseSum(lines[0], kBefore);
  const std::optional<Sha256Sum> after = ParseSum(lines[1], kAfter);
  const std::optional<std::uint64_t> records = ParseRecords(lines[2]);
  if (before && after && records) sums = PatchSums{*before, *after, *records};
  return kIoOk;
}

IoStatus ReadSumLines(LineReader& reader, std::optional<PatchSums>& sums, SumLinePositions* at) {
  if (const IoStatus status = PeekSumLines(reader, sums); status.Failed() || !sums) return status;
  SumLinePositions positions{};
  for (std::uint64_t& position : positions) {
    // Taken before ReadLine, which moves the reader past the line.
    position = reader.Position();
    ShortText line;
    if (const IoStatus status = reader.ReadLine(line); status.Failed()) return status;
  }
  // Written only once all three lines are read; a failed read leaves the caller's positions
  // untouched.
  if (at != nullptr) *at = positions;
  return kIoOk;
}

}  // namespace hexmend
