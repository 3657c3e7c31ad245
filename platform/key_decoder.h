// Turns the bytes a terminal sends for one key press into the PC scheme: a
// character code, or 0 followed by the key's scan code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hexmend {

inline constexpr std::uint8_t kEscape = 27;
// The longest escape sequence gathered for one key; longer ones are dropped.
inline constexpr std::size_t kMaxKeySequence = 16;

struct KeyPress {
  std::uint8_t code = 0;
  std::uint8_t scan = 0;  // meaningful when code is 0; 0 for an unknown key
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// Whether the bytes, which begin with ESC, hold a whole escape sequence, so
// no further byte belongs to this key press.
bool IsCompleteKeySequence(std::span<const std::uint8_t> bytes);

// Decodes one key press: a single byte, a lone ESC, or an escape sequence
// (CSI or SS3, in the xterm, VT220 and Linux console forms). Unknown or cut
// sequences give code 0 with scan 0.
KeyPress DecodeKey(std::span<const std::uint8_t> bytes);

}  // namespace hexmend
