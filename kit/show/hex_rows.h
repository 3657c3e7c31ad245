// The rows show prints, as `hexdump -C` shows bytes: sixteen a row, in
// hexadecimal and as text, marked bytes in a colour, and the colours of
// git's diffs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace hexmend::kit {

inline constexpr std::size_t kRow = 16;
// A byte a row does not show: past the file's end, or not named by the patch.
inline constexpr int kPastEnd = -1;
inline constexpr int kUnknown = -2;

using RowBytes = std::array<int, kRow>;
using RowMarks = std::array<bool, kRow>;

struct Palette {
  std::string_view meta, frag, old, fresh, mismatch, reset;
};
inline constexpr Palette kPlain{};
inline constexpr Palette kColours{"\x1b[1m",  "\x1b[36m", "\x1b[31m",
                                  "\x1b[32m", "\x1b[33m", "\x1b[m"};

// An address as a dump shows it: eight hexadecimal digits.
std::string Hex8(std::uint64_t value);

// One row behind its prefix: the marked bytes in `colour` (none: plain) in
// both columns, the colour ended by `reset`.
std::string RowText(char prefix, std::uint64_t row, const RowBytes& bytes, const RowMarks& marked,
                    std::string_view colour, std::string_view reset);

}  // namespace hexmend::kit
