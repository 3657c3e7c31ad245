/*
 * Turns bytes into base64 text and back. The encoder packs up to three bytes into a 24-bit group
 * and cuts it into four six-bit places in the alphabet; the decoder rebuilds the group through
 * ValueOf, then encodes its result again and accepts the text only if both agree.
 */
#include "kit/sign/base64.h"

namespace hexmend::kit {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet. '=' gives -1 too, so padding in a wrong place fails like a foreign
// character.
int ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = std::uint32_t{bytes[at]} << 16;
    if (count > 1) group |= std::uint32_t{bytes[at + 1]} << 8;
    if (count > 2) group |= bytes[at + 2];
    // A group of `count` bytes fills count + 1 characters, the rest being '='. For "f" the group
    // is 0x660000, whose first two places, 25 and 32, give "Zg" and then "==".
    for (std::size_t i = 0; i < 4; ++i)
      text += i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 63] : '=';
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    std::uint32_t group = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      // Padding stands only at the very end, in the last two places.
      if (c == '=' && at + 4 == text.size() && i >= 2) {
        ++padding;
        // Keeps the group 24 bits wide, so the bytes before the padding stay where the shifts
        // below look for them.
        group <<= 6;
        continue;
      }
      const int value = ValueOf(c);
      if (value < 0 || padding > 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    for (std::size_t i = 0; i < 3 - padding; ++i)
      bytes.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * i)));
  }
  // Stray bits in the last character make another text for the same bytes.
  if (Base64Encode(bytes) != text) return std::nullopt;
  return bytes;
}

}  // namespace hexmend::kit
