// Plain models of the patch format's rules, written apart from the tool's
// code, for the fuzz targets to check the code against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hexmend::model {

inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline unsigned HexValue(char c) {
  if (c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// The DOS text lines: CR or CR LF ends a line, Ctrl-Z or the end ends the
// text, a line keeps at most 255 characters.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size() && text[at] != '\x1A') {
    std::string line;
    while (at < text.size() && text[at] != '\r' && text[at] != '\x1A') {
      if (line.size() < 255) line += text[at];
      ++at;
    }
    if (at < text.size() && text[at] == '\r') {
      ++at;
      if (at < text.size() && text[at] == '\n') ++at;
    }
    lines.push_back(line);
  }
  return lines;
}

inline std::string Trim(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && text[first] == ' ') ++first;
  while (last > first && text[last - 1] == ' ') --last;
  return text.substr(first, last - first);
}

// Hexadecimal digits, the last eight counting; nothing for a bad text.
inline std::optional<std::uint32_t> Hex(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!IsHexDigit(c)) return std::nullopt;
    value = ((value << 4) | HexValue(c)) & 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(value);
}

// Items of two digits joined by single blanks; the last may have one digit,
// and a two-digit last item may have one blank after it. Returns the count,
// 0 for a bad text, and the bytes.
inline int HexBytes(const std::string& text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t digits = std::min<std::size_t>(2, text.size() - at);
    for (std::size_t i = 0; i < digits; ++i) {
      if (!IsHexDigit(text[at + i])) return 0;
    }
    unsigned value = HexValue(text[at]);
    if (digits == 2) value = value * 16 + HexValue(text[at + 1]);
    bytes.push_back(static_cast<std::uint8_t>(value));
    at += 2;
    if (at >= text.size()) break;
    if (text[at] != ' ') return 0;
    ++at;
  }
  return static_cast<int>(bytes.size());
}

// Exactly the signed 32-bit range in decimal, or "$" and hexadecimal digits
// whose value fits 32 bits, after blanks and an optional sign.
inline std::optional<std::int32_t> Size(const std::string& text) {
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos) return std::nullopt;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
  if (at == text.size()) return std::nullopt;
  const bool hex = text[at] == '$';
  if (hex) ++at;
  if (at == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (hex ? !IsHexDigit(c) : !(c >= '0' && c <= '9')) return std::nullopt;
    value = value * (hex ? 16 : 10) + (hex ? HexValue(c) : static_cast<unsigned>(c - '0'));
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (hex) {
    const auto bits = static_cast<std::uint32_t>(negative ? 0u - value : value);
    return static_cast<std::int32_t>(bits);
  }
  if (value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(value)
                                            : static_cast<std::int64_t>(value));
}

// The length of the well-formed UTF-8 sequence at `at`, by the table of
// well-formed byte sequences (first byte, then the range of the second), or 0.
inline std::size_t WellFormedLength(const std::string& text, std::size_t at) {
  struct Row {
    unsigned first, last, length, secondLow, secondHigh;
  };
  constexpr Row kRows[] = {
      {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
      {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
      {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
  };
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (const Row& row : kRows) {
    if (byte(at) < row.first || byte(at) > row.last) continue;
    if (at + row.length > text.size()) return 0;
    if (byte(at + 1) < row.secondLow || byte(at + 1) > row.secondHigh) return 0;
    for (std::size_t i = 2; i < row.length; ++i) {
      if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return row.length;
  }
  return 0;
}

// Text from a file as the console shows it: C0 controls but the tab, and
// DEL, as "^" and a letter; C1 controls, raw or as UTF-8, as "M-^" and a
// letter; well-formed UTF-8 and the other bytes as they are.
inline std::string Shown(const std::string& text) {
  static const char kLetters[] = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const auto code = static_cast<unsigned char>(text[at]);
    const std::size_t length = code >= 0x80 ? WellFormedLength(text, at) : 1;
    const bool encodedC1 =
        length == 2 && code == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
    if (encodedC1) {
      shown += std::string("M-^") + kLetters[static_cast<unsigned char>(text[at + 1]) - 0x80];
    } else if (length > 1) {
      shown += text.substr(at, length);
    } else if (code == 127) {
      shown += "^?";
    } else if (code < 32 && code != '\t') {
      shown += std::string("^") + kLetters[code];
    } else if (code >= 0x80 && code <= 0x9F) {
      shown += std::string("M-^") + kLetters[code - 0x80];
    } else {
      shown += static_cast<char>(code);
    }
    at += length == 0 ? 1 : length;
  }
  return shown;
}

struct RecordsResult {
  std::string message;  // empty when every record applied
  std::string shown;    // the comment lines, each with its line end
  std::string bytes;
};

inline bool StartsWithKeyword(const std::string& line, const char* keyword) {
  if (line.size() < 4) return false;
  for (int i = 0; i < 4; ++i) {
    char c = line[static_cast<std::size_t>(i)];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != keyword[i]) return false;
  }
  return true;
}

// Applies the records to `bytes` in file order, stopping at the first fault.
inline RecordsResult ApplyRecords(const std::vector<std::string>& lines, std::string bytes) {
  RecordsResult result;
  int state = 0;
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> old;
  const auto fail = [&](const char* message) {
    result.message = message;
    result.bytes = bytes;
    return result;
  };
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] == '#') {
      result.shown += Shown(line.substr(1)) + "\n";
      continue;
    }
    const std::string operand = line.size() > 4 ? Trim(line.substr(4)) : "";
    if (state == 0) {
      if (!StartsWithKeyword(line, "OFS:")) return fail("Error in patch file - Ofs: not found!!!");
      const std::optional<std::uint32_t> value = Hex(operand);
      if (!value || *value == 0xFFFFFFFFu ||
          static_cast<std::int32_t>(*value) > static_cast<std::int32_t>(bytes.size())) {
        return fail("Error in patch file - wrong offset!!!");
      }
      offset = *value;
      state = 1;
    } else if (state == 1) {
      if (!StartsWithKeyword(line, "OLD:")) return fail("Error in patch file - Old: not found!!!");
      const int count = HexBytes(operand, old);
      if (count == 0 || count > 25)
        return fail("Error in patch file - wrong bytes to be replaced!!!");
      if (offset > bytes.size() || bytes.size() - offset < old.size()) {
        return fail("Error in patch file - wrong offset!!!");
      }
      for (std::size_t i = 0; i < old.size(); ++i) {
        if (static_cast<std::uint8_t>(bytes[offset + i]) != old[i])
          return fail("Bytes not match!!!");
      }
      state = 2;
    } else {
      if (!StartsWithKeyword(line, "NEW:")) return fail("Error in patch file - New: not found!!!");
      std::vector<std::uint8_t> replacement;
      if (HexBytes(operand, replacement) != static_cast<int>(old.size())) {
        return fail("Error in patch file - wrong bytes to replace!!!");
      }
      for (std::size_t i = 0; i < old.size(); ++i)
        bytes[offset + i] = static_cast<char>(replacement[i]);
      state = 0;
    }
  }
  result.bytes = bytes;
  return result;
}

}  // namespace hexmend::model

namespace hexmend::model {

// How many of the bytes, all sent at once, one key press takes: one byte; an
// ESC and the next byte; ESC O or ESC [ [ and one more; or ESC [, every
// parameter byte (0x20-0x3F) after it, and the first byte that is not one,
// however many came before it.
inline std::size_t KeyPressLength(const std::uint8_t* bytes, std::size_t size) {
  if (size <= 1 || bytes[0] != 27) return size == 0 ? 0 : 1;
  if (bytes[1] == 'O') return std::min<std::size_t>(3, size);
  if (bytes[1] != '[') return 2;
  if (size >= 3 && bytes[2] == '[') return std::min<std::size_t>(4, size);
  std::size_t at = 2;
  while (at < size && bytes[at] >= 0x20 && bytes[at] <= 0x3F) ++at;
  return at < size ? at + 1 : size;
}

}  // namespace hexmend::model
