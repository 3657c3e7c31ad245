#include "patchfile/sum_lines.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "patchfile/short_text.h"

namespace hexmend {
namespace {

// The forms written; any blanks and case are read.
constexpr std::string_view kBefore = "#sha256 before: ";
constexpr std::string_view kAfter = "#sha256 after: ";
constexpr std::string_view kRecords = "#records: ";

constexpr std::string_view kBeforeKey[] = {"sha256", "before"};
constexpr std::string_view kAfterKey[] = {"sha256", "after"};
constexpr std::string_view kRecordsKey[] = {"records"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::size_t BlanksAtFront(std::string_view text) {
  std::size_t count = 0;
  while (count < text.size() && IsBlank(text[count])) ++count;
  return count;
}

std::string_view TrimBlanks(std::string_view text) {
  text.remove_prefix(BlanksAtFront(text));
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether `text` starts with the lower-case `word` in any case.
bool StartsWithWord(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return false;
  }
  return true;
}

// The value of a line "#", blanks, the key's words in any case (one blank or
// more between two words), blanks, ":", without the blanks around it; none
// where the line is not of that key.
std::optional<std::string_view> ValueOf(std::string_view line,
                                        std::span<const std::string_view> key) {
  if (line.size() > ShortText::kCapacity || !line.starts_with('#')) return std::nullopt;
  line.remove_prefix(1);
  for (std::size_t i = 0; i < key.size(); ++i) {
    const std::size_t blanks = BlanksAtFront(line);
    if (i > 0 && blanks == 0) return std::nullopt;
    line.remove_prefix(blanks);
    if (!StartsWithWord(line, key[i])) return std::nullopt;
    line.remove_prefix(key[i].size());
  }
  line.remove_prefix(BlanksAtFront(line));
  if (!line.starts_with(':')) return std::nullopt;
  return TrimBlanks(line.substr(1));
}

std::optional<Sha256Sum> ParseSum(std::string_view line, std::span<const std::string_view> key) {
  const std::optional<std::string_view> digits = ValueOf(line, key);
  if (!digits || digits->size() != 64) return std::nullopt;
  Sha256Sum sum{};
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = (*digits)[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    sum[i / 2] = static_cast<std::uint8_t>(sum[i / 2] | (digit << (i % 2 == 0 ? 4 : 0)));
  }
  return sum;
}

// A count in decimal digits only; leading zeros are read as zeros, so a
// padded count still seals.
std::optional<std::uint64_t> ParseRecords(std::string_view line) {
  const std::optional<std::string_view> digits = ValueOf(line, kRecordsKey);
  if (!digits || digits->empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : *digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A comment whose text, after blanks, starts with either key's first word.
bool LooksLikeSumLine(std::string_view line) {
  if (!line.starts_with('#')) return false;
  line.remove_prefix(1);
  line.remove_prefix(BlanksAtFront(line));
  return StartsWithWord(line, kBeforeKey[0]) || StartsWithWord(line, kRecordsKey[0]);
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

IoStatus PeekSumLines(LineReader& reader, std::optional<PatchSums>& sums, int* lookalike) {
  sums.reset();
  if (lookalike != nullptr) *lookalike = 0;
  // Three lines as long as the reader keeps, each with its line end.
  constexpr std::size_t kMost = 3 * (ShortText::kCapacity + 2);
  std::span<const std::uint8_t> bytes;
  if (const IoStatus status = reader.PeekBytes(kMost, bytes); status.Failed()) return status;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::array<std::string_view, 3> lines;
  std::size_t at = 0;
  for (std::string_view& line : lines) {
    // As the line reader reads: CR or CR LF ends a line, Ctrl-Z the text.
    const std::size_t end = std::min(text.find_first_of("\r\x1A", at), text.size());
    line = text.substr(at, end - at);
    at = end;
    if (at < text.size() && text[at] == '\r') {
      ++at;
      if (at < text.size() && text[at] == '\n') ++at;
    } else {
      at = text.size();  // the text ends, or runs past the bytes peeked: the lines after are none
    }
  }
  const std::optional<Sha256Sum> before = ParseSum(lines[0], kBeforeKey);
  const std::optional<Sha256Sum> after = ParseSum(lines[1], kAfterKey);
  const std::optional<std::uint64_t> records = ParseRecords(lines[2]);
  if (before && after && records) {
    sums = PatchSums{*before, *after, *records};
  } else if (lookalike != nullptr) {
    const auto found = std::find_if(lines.begin(), lines.end(), LooksLikeSumLine);
    if (found != lines.end()) *lookalike = 5 + static_cast<int>(found - lines.begin());
  }
  return kIoOk;
}

IoStatus ReadSumLines(LineReader& reader, std::optional<PatchSums>& sums, SumLinePositions* at,
                      int* lookalike) {
  if (const IoStatus status = PeekSumLines(reader, sums, lookalike); status.Failed() || !sums)
    return status;
  SumLinePositions positions{};
  for (std::uint64_t& position : positions) {
    position = reader.Position();
    ShortText line;
    if (const IoStatus status = reader.ReadLine(line); status.Failed()) return status;
  }
  if (at != nullptr) *at = positions;
  return kIoOk;
}

}  // namespace hexmend
