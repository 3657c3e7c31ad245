// The patch file's text as the companion tool reads and writes it: the four
// header lines, read exactly as hexmend reads them, and records written in
// the form hexmend reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/line_reader.h"

namespace hexmend::kit {

struct PatchHeader {
  std::string description;
  std::string target;
  std::int32_t size = 0;  // a bad size text reads as 0, as in hexmend
  bool sizeIsValid = false;
};

// Reads lines 1 to 4; a fault's message (hexmend's own words), or empty.
std::string_view ReadPatchHeader(LineReader& reader, PatchHeader& header);

// Why a text cannot stand as one line of a patch file, or empty.
std::string_view ProblemAsLine(std::string_view text);

std::string HeaderText(const PatchHeader& header);
// "OFS:", "OLD:" and "NEW:" lines, hexadecimal in upper case.
std::string RecordText(std::uint32_t offset, std::span<const std::uint8_t> oldBytes,
                       std::span<const std::uint8_t> newBytes);
// Bytes as a byte list: "75 0E".
std::string HexList(std::span<const std::uint8_t> bytes);

}  // namespace hexmend::kit
