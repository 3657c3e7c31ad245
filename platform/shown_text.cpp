#include "platform/shown_text.h"

namespace hexmend {
namespace {

// The length of the valid UTF-8 sequence that starts the text and its code
// point, or 0 where none does: no overlong form, no surrogate, nothing past
// U+10FFFF.
std::size_t Utf8Sequence(std::string_view text, char32_t& point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, least = 0x80, point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, least = 0x800, point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, least = 0x10000, point = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    point = (point << 6) | (byte(i) & 0x3Fu);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// A control code in caret notation: C0 and DEL as "^" and a letter, C1 (the
// byte 0x80-0x9F, or U+0080-U+009F in UTF-8) as "M-^" and a letter.
void AppendCaret(std::string& shown, unsigned code) {
  if (code >= 0x80) shown += "M-";
  shown += '^';
  shown += static_cast<char>((code & 0x7Fu) ^ 0x40u);
}

}  // namespace

std::string ShownText(std::string_view text) {
  constexpr unsigned kDelete = 0x7F;
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if ((byte < 0x20 && byte != '\t') || byte == kDelete) {
      AppendCaret(shown, byte);
      ++at;
      continue;
    }
    if (byte < 0x80) {
      shown += static_cast<char>(byte);
      ++at;
      continue;
    }
    char32_t point = 0;
    if (const std::size_t length = Utf8Sequence(text.substr(at), point); length != 0) {
      if (point <= 0x9F) {
        AppendCaret(shown, static_cast<unsigned>(point));
      } else {
        shown += text.substr(at, length);
      }
      at += length;
      continue;
    }
    // A byte of no valid sequence: C1 controls shown, 0xA0-0xFF as they are.
    if (byte <= 0x9F) {
      AppendCaret(shown, byte);
    } else {
      shown += static_cast<char>(byte);
    }
    ++at;
  }
  return shown;
}

}  // namespace hexmend
