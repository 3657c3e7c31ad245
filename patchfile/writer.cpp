#include "patchfile/writer.h"

#include <cstdio>

namespace hexmend {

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

std::string HexList(std::span<const std::uint8_t> bytes) {
  std::string list;
  list.reserve(bytes.size() * 3);
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::uint8_t byte : bytes) {
    if (!list.empty()) list += ' ';
    list += kDigits[byte >> 4];
    list += kDigits[byte & 0xF];
  }
  return list;
}

std::string RecordText(std::uint32_t offset, std::span<const std::uint8_t> oldBytes,
                       std::span<const std::uint8_t> newBytes) {
  char ofs[24];
  std::snprintf(ofs, sizeof ofs, "OFS: %X\r\n", offset);
  return ofs + ("OLD: " + HexList(oldBytes)) + "\r\nNEW: " + HexList(newBytes) + "\r\n";
}

}  // namespace hexmend
