/*
 * Finds where one key press ends in a terminal's byte stream and turns it into a character or a PC
 * scan code. Bytes go through KeySequence::Take until Complete holds; Decode then hands the kept
 * bytes to DecodeKey, which checks completeness again and picks the SS3, CSI or Alt decoder by the
 * second byte. A lone ESC is not complete, since more may follow, so the caller decides when to
 * stop waiting; DecodeKey still gives 27 for it.
 */
#include "platform/key_decoder.h"

#include <string_view>

namespace hexmend {
namespace {

constexpr KeyPress kUnknownKey{0, 0};

constexpr std::uint8_t kF1 = 59;
constexpr std::uint8_t kF6 = 64;
constexpr std::uint8_t kF11 = 133;
constexpr std::uint8_t kF12 = 134;
constexpr std::uint8_t kHome = 71;
constexpr std::uint8_t kUp = 72;
constexpr std::uint8_t kPageUp = 73;
constexpr std::uint8_t kLeft = 75;
constexpr std::uint8_t kRight = 77;
constexpr std::uint8_t kEnd = 79;
constexpr std::uint8_t kDown = 80;
constexpr std::uint8_t kPageDown = 81;
constexpr std::uint8_t kInsert = 82;
constexpr std::uint8_t kDelete = 83;
// Ctrl-@ sends NUL, which the PC keyboard reports as 0 then 3.
constexpr KeyPress kCtrlAt{0, 3};

KeyPress Scan(std::uint8_t scan) { return {0, scan}; }

bool IsCsiFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool IsCsiParameter(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }

// The final letter of a CSI or SS3 sequence.
KeyPress DecodeFinalLetter(std::uint8_t final) {
  switch (final) {
    case 'A': return Scan(kUp);
    case 'B': return Scan(kDown);
    case 'C': return Scan(kRight);
    case 'D': return Scan(kLeft);
    case 'H': return Scan(kHome);
    case 'F': return Scan(kEnd);
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return Scan(static_cast<std::uint8_t>(kF1 + (final - 'P')));
    default: return kUnknownKey;
  }
}

// The number before "~" in a VT220-style sequence such as ESC [ 1 5 ~.
KeyPress DecodeTildeNumber(unsigned number) {
  // The numbering skips 16, so F1-F5 and F6-F10 need separate ranges: 15 gives 59 + 4 = 63, and 17
  // gives 64.
  if (number >= 11 && number <= 15) return Scan(static_cast<std::uint8_t>(kF1 + (number - 11)));
  if (number >= 17 && number <= 21) return Scan(static_cast<std::uint8_t>(kF6 + (number - 17)));
  switch (number) {
    case 1:
    case 7: return Scan(kHome);
    case 2: return Scan(kInsert);
    case 3: return Scan(kDelete);
    case 4:
    case 8: return Scan(kEnd);
    case 5: return Scan(kPageUp);
    case 6: return Scan(kPageDown);
    case 23: return Scan(kF11);
    case 24: return Scan(kF12);
    default: return kUnknownKey;
  }
}

// bytes: everything after ESC [, up to and including the final byte.
KeyPress DecodeCsi(std::span<const std::uint8_t> body) {
  // Tested before the final letter, or the A of ESC [ [ A would be read as the Up arrow.
  if (body.size() == 2 && body[0] == '[' && body[1] >= 'A' && body[1] <= 'E') {
    return Scan(static_cast<std::uint8_t>(kF1 + (body[1] - 'A')));  // Linux console F1-F5
  }
  const std::uint8_t final = body.back();
  // Parameters before a letter are ignored, so 1;5D is plain Left.
  if (final != '~') return DecodeFinalLetter(final);
  unsigned number = 0;
  for (std::uint8_t byte : body.first(body.size() - 1)) {
    if (byte == ';') break;  // modifiers follow
    // Checking before the multiplication keeps the number at 999 or less: 200 gets through, a
    // fourth digit after it does not.
    if (byte < '0' || byte > '9' || number > 99) return kUnknownKey;
    number = number * 10 + (byte - '0');
  }
  return DecodeTildeNumber(number);
}

// Alt with a letter sends ESC and the letter; the PC gives 0 and the
// letter key's scan code.
KeyPress DecodeAltKey(std::uint8_t key) {
  constexpr std::string_view kRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  constexpr std::uint8_t kRowStarts[] = {16, 30, 44};
  const auto upper = static_cast<char>(key >= 'a' && key <= 'z' ? key - 32 : key);
  for (std::size_t row = 0; row < 3; ++row) {
    const std::size_t column = kRows[row].find(upper);
    if (column != std::string_view::npos) {
      // For x: X is in row 2 at column 1, so the scan code is 44 + 1 = 45.
      return Scan(static_cast<std::uint8_t>(kRowStarts[row] + column));
    }
  }
  return kUnknownKey;
}

}  // namespace

bool IsCompleteKeySequence(std::span<const std::uint8_t> bytes) {
  KeySequence key;
  for (const std::uint8_t byte : bytes) key.Take(byte);
  return key.Complete();
}

void KeySequence::Take(std::uint8_t byte) {
  if (count_ < kMaxKeySequence) bytes_[count_] = byte;
  // Counts on past the bytes kept, which is how Decode recognises an overlong sequence.
  ++count_;
  last_ = byte;
}

bool KeySequence::Complete() const {
  if (count_ == 0) return false;
  if (bytes_[0] != kEscape) return true;
  if (count_ < 2) return false;
  const std::uint8_t introducer = bytes_[1];
  if (introducer == 'O') return count_ >= 3;
  if (introducer != '[') return true;
  if (count_ < 3) return false;
  // The second bracket itself lies in the final-byte range, so without this test the sequence
  // would end one byte early.
  if (bytes_[2] == '[') return count_ >= 4;
  // A byte that is neither parameter nor final, such as 0x01, also ends the sequence; DecodeKey
  // then reports an unknown key.
  return IsCsiFinal(last_) || !IsCsiParameter(last_);
}

KeyPress KeySequence::Decode() const {
  // Must come first: beyond this count, first(count_) would reach outside the array.
  if (count_ > kMaxKeySequence) return kUnknownKey;
  return DecodeKey(std::span(bytes_).first(count_));
}

KeyPress DecodeKey(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return kUnknownKey;
  if (bytes.size() == 1) return bytes[0] == 0 ? kCtrlAt : KeyPress{bytes[0], 0};
  if (bytes[0] != kEscape || !IsCompleteKeySequence(bytes)) return kUnknownKey;
  if (bytes[1] == 'O') return bytes.size() == 3 ? DecodeFinalLetter(bytes[2]) : kUnknownKey;
  if (bytes[1] != '[') return bytes.size() == 2 ? DecodeAltKey(bytes[1]) : kUnknownKey;
  if (!IsCsiFinal(bytes.back())) return kUnknownKey;
  return DecodeCsi(bytes.subspan(2));
}

}  // namespace hexmend
