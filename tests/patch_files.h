// Builds patch file texts for the end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace hexmend::testing {

// The lines joined, each ended with CR LF.
inline std::string PatchText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace hexmend::testing
