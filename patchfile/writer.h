// The patch file's text as it is written: the header lines and records in
// the form hexmend reads, CR LF line ends, hexadecimal in upper case.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "patchfile/header.h"

namespace hexmend {

// Why a text cannot stand as one line of a patch file, or empty.
std::string_view ProblemAsLine(std::string_view text);

std::string HeaderText(const PatchHeader& header);
// "OFS:", "OLD:" and "NEW:" lines.
std::string RecordText(std::uint32_t offset, std::span<const std::uint8_t> oldBytes,
                       std::span<const std::uint8_t> newBytes);
// Bytes as a byte list: "75 0E".
std::string HexList(std::span<const std::uint8_t> bytes);

}  // namespace hexmend
