// Builds patch file texts and expected bytes for the end-to-end tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hexmend::testing {

// The text's bytes, as the file and key interfaces take them.
inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The lines joined, each ended with CR LF.
inline std::string PatchText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The bytes with `replacement` written over them at `at`.
inline std::string Patched(std::string bytes, std::size_t at, std::string_view replacement) {
  bytes.replace(at, replacement.size(), replacement);
  return bytes;
}

// A patch of a 512-byte target that takes a while: a comment, `filler` more
// comments (enough of them fill the terminal's buffer, so the run waits
// there while no one reads it), a long run of records that undo each other,
// a last comment and one lasting change: byte 1 becomes 0x77.
inline std::string SlowPatch(const std::string& target, int filler = 0) {
  std::vector<std::string> lines = {"HEXMEND", "slow", target, "512", "#holding"};
  lines.insert(lines.end(), static_cast<std::size_t>(filler), "#.");
  for (int i = 0; i < 200000; ++i) {
    lines.insert(lines.end(), {"OFS: 0", i % 2 == 0 ? "OLD: 00" : "OLD: 01",
                               i % 2 == 0 ? "NEW: 01" : "NEW: 00"});
  }
  lines.insert(lines.end(), {"#done", "OFS: 1", "OLD: 01", "NEW: 77"});
  return PatchText(lines);
}

}  // namespace hexmend::testing
