// Turns the bytes a terminal sends for one key press into the PC scheme: a
// character code, or 0 followed by the key's scan code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hexmend {

inline constexpr std::uint8_t kEscape = 27;
// The longest escape sequence kept for one key; a longer one is read to its
// end and dropped as an unknown key.
inline constexpr std::size_t kMaxKeySequence = 16;

struct KeyPress {
  std::uint8_t code = 0;
  std::uint8_t scan = 0;  // meaningful when code is 0; 0 for an unknown key
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// Whether the bytes, which begin with ESC, hold a whole escape sequence, so
// no further byte belongs to this key press.
bool IsCompleteKeySequence(std::span<const std::uint8_t> bytes);

// The bytes of one key press as they arrive, in constant space: the first
// kMaxKeySequence of them, their count and the last one, which is all that
// tells where a sequence ends.
class KeySequence {
 public:
  void Take(std::uint8_t byte);
  // Whether no further byte belongs to this key press.
  bool Complete() const;
  KeyPress Decode() const;
  std::uint8_t First() const { return bytes_[0]; }
  std::size_t Count() const { return count_; }

 private:
  std::uint8_t bytes_[kMaxKeySequence] = {};
  std::size_t count_ = 0;
  std::uint8_t last_ = 0;
};

// Decodes one key press: a single byte, a lone ESC, or an escape sequence
// (CSI or SS3, in the xterm, VT220 and Linux console forms). Unknown or cut
// sequences give code 0 with scan 0.
KeyPress DecodeKey(std::span<const std::uint8_t> bytes);

}  // namespace hexmend
