#include "patchfile/writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "patchfile/fields.h"

namespace hexmend {

// The length is tested first, so a text that is too long and also holds a line end is reported as
// too long.
std::string_view ProblemAsLine(std::string_view text) {
  if (text.size() > ShortText::kCapacity) return "is longer than 255 characters";
  for (char c : text) {
    if (c == '\r' || c == '\n') return "holds a line end";
    if (c == '\x1A') return "holds a Ctrl-Z";
  }
  return {};
}

std::string HeaderText(const PatchHeader& header) {
  return std::string(kSignature) + " patch\r\n" + header.description + "\r\n" + header.target +
         "\r\n" + std::to_string(header.size) + "\r\n";
}

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Each byte's two digits, to be copied at once.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t byte = 0; byte < 256; ++byte)
    pairs[byte] = {kDigits[byte >> 4], kDigits[byte & 0xF]};
  return pairs;
}();

// Writes the bytes as a byte list at `at`; returns the end.
char* PutHexList(char* at, std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The blank goes in front of every byte but the first, so n bytes take 3n - 1 characters and
    // none trails.
    if (i > 0) *at++ = ' ';
    std::memcpy(at, kHexPairs[bytes[i]].data(), 2);
    at += 2;
  }
  return at;
}

// N counts the literal's closing NUL, which is not copied: "OFS: " has N = 6 and moves `at` by 5.
template <std::size_t N>
char* Put(char* at, const char (&text)[N]) {
  std::memcpy(at, text, N - 1);
  return at + N - 1;
}

// The number's digits, as many as it needs and at least one.
char* PutHex(char* at, std::uint64_t value) {
  // Four bits to a digit, rounded up: 0x1A2 is 9 bits wide, (9 + 3) / 4 = 3 digits. Zero has width
  // 0, hence the minimum of 1. The loop then fills the digits from the last to the first.
  const auto digits = std::max(1u, static_cast<unsigned>(std::bit_width(value) + 3) / 4);
  for (unsigned i = digits; i > 0; --i) {
    at[i - 1] = kDigits[value & 0xF];
    value >>= 4;
  }
  return at + digits;
}

}  // namespace

std::string HexNumber(std::uint64_t value) {
  char digits[16];
  return std::string(digits, PutHex(digits, value));
}

std::string HexDigits(std::uint64_t value, std::size_t width) {
  const std::string digits = HexNumber(value);
  // A number wider than `width` is returned whole, never cut.
  return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

std::string HexList(std::span<const std::uint8_t> bytes) {
  // Without the test for empty, 0 * 3 - 1 would wrap round to a huge size.
  std::string list(bytes.empty() ? 0 : bytes.size() * 3 - 1, ' ');
  PutHexList(list.data(), bytes);
  return list;
}

// Each list is cut to kMaxRecordBytes on its own, which keeps the text within kMostRecordText:
// labels and line ends take 21 characters, the offset at most 8, together 29 of the 32 allowed,
// and each list less than 3 per byte.
char* PutRecordText(char* at, std::uint32_t offset, std::span<const std::uint8_t> oldBytes,
                    std::span<const std::uint8_t> newBytes) {
  at = PutHex(Put(at, "OFS: "), offset);
  at = PutHexList(Put(at, "\r\nOLD: "), oldBytes.first(std::min(oldBytes.size(), kMaxRecordBytes)));
  at = PutHexList(Put(at, "\r\nNEW: "), newBytes.first(std::min(newBytes.size(), kMaxRecordBytes)));
  return Put(at, "\r\n");
}

void AppendRecordText(std::string& text, std::uint32_t offset,
                      std::span<const std::uint8_t> oldBytes,
                      std::span<const std::uint8_t> newBytes) {
  char lines[kMostRecordText];
  text.append(lines, PutRecordText(lines, offset, oldBytes, newBytes));
}

std::string RecordText(std::uint32_t offset, std::span<const std::uint8_t> oldBytes,
                       std::span<const std::uint8_t> newBytes) {
  std::string text;
  AppendRecordText(text, offset, oldBytes, newBytes);
  return text;
}

}  // namespace hexmend

namespace hexmend {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kEndOfText = '\x1A';

}  // namespace

CopyStatus CopyWithLinesReplaced(LineReader& reader, const std::vector<LineReplacement>& lines,
                                 TextOutput& out) {
  std::array<std::uint8_t, std::size_t{64} * 1024> buffer;
  auto next = lines.begin();
  bool skipping = false;        // through a replaced line's old text, to its line end
  std::uint64_t dropUntil = 0;  // bytes left out up to here
  char last = '\n';             // the last byte copied
  const auto place = [&](const LineReplacement& line) {
    // Lines inserted at the end of a text without a final line end start on
    // a line of their own.
    if (line.inserted && last != '\n' && last != kCarriageReturn) {
      if (const IoStatus status = out.Write("\r\n"); status.Failed()) return status;
    }
    return out.Write(line.inserted ? line.text + "\r\n" : line.text);
  };
  for (std::uint64_t position = 0;;) {
    std::size_t got = 0;
    if (const IoStatus status = reader.ReadBytes(position, buffer, got); status.Failed())
      return {status, false};
    const std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), got);
    for (std::size_t at = 0; at < bytes.size();) {
      if (position + at < dropUntil) {
        at = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), dropUntil - position));
        continue;
      }
      while (next != lines.end() && next->position < position + at && !skipping) ++next;
      if (skipping) {
        const std::size_t end = bytes.find_first_of("\r\x1A", at);
        if (end == std::string_view::npos) break;
        skipping = false;
        at = end;
        continue;
      }
      if (next != lines.end() && next->position == position + at && next->dropUntil > 0) {
        dropUntil = next->dropUntil;
        ++next;
        continue;
      }
      if (next != lines.end() && next->position == position + at) {
        if (const IoStatus status = place(*next); status.Failed()) return {status, true};
        skipping = !next->inserted && bytes[at] != kCarriageReturn && bytes[at] != kEndOfText;
        ++next;
        continue;
      }
      // Up to the next replaced line, or the end of what was read.
      const std::uint64_t until = next != lines.end() ? next->position : UINT64_MAX;
      const std::size_t stop = static_cast<std::size_t>(
          std::min<std::uint64_t>(bytes.size(), until > position ? until - position : 0));
      if (const IoStatus status = out.Write(bytes.substr(at, stop - at)); status.Failed())
        return {status, true};
      if (stop > at) last = bytes[stop - 1];
      at = stop;
    }
    if (got == 0) {
      // What stands at the very end: lines inserted there.
      for (; next != lines.end(); ++next) {
        if (next->position < position || !next->inserted) continue;
        if (const IoStatus status = place(*next); status.Failed()) return {status, true};
        last = '\n';
      }
      return {};
    }
    position += got;
  }
}

}  // namespace hexmend
