// The patch file's four header lines: signature, description, target name
// and expected size, read one step a line in hexmend's order, so the run can
// ask its question between the description and the target while the kit
// reads all four at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "patchfile/fields.h"
#include "patchfile/line_reader.h"

namespace hexmend {

inline constexpr std::string_view kInvalidPatch = "Invalid patch file!!!";
inline constexpr std::string_view kUnreadableHeader = "Error in patch file!!!";
// The name of hexmend's working copy, beside the target.
inline constexpr std::string_view kWorkingCopyName = "(hexme).$1$";

// Each step reads its line; it gives the fault in hexmend's words, or empty.
// Line 1 must be readable and carry the signature.
// `text`, where given, takes the line as read.
std::string_view ReadSignature(LineReader& reader, ShortText* text = nullptr);
// Line 2, as stored.
std::string_view ReadDescription(LineReader& reader, ShortText& description);
// Line 3, used exactly as written.
std::string_view ReadTargetName(LineReader& reader, std::string& target);
// Line 4; a bad size text reads as 0 with ok false.
std::string_view ReadExpectedSize(LineReader& reader, LongDecimal& size, ShortText* text = nullptr);

struct PatchHeader {
  std::string description;
  std::string target;
  std::int32_t size = 0;  // a bad size text reads as 0, as in hexmend
  bool sizeIsValid = false;
  // Where lines 3 and 4 start in the patch file, for a tool that rewrites them.
  std::uint64_t targetLineAt = 0;
  std::uint64_t sizeLineAt = 0;
};

// All four lines.
std::string_view ReadPatchHeader(LineReader& reader, PatchHeader& header);

// Whether a file of `size` bytes has the size a patch file's fourth line gives.
inline bool SizeMatches(std::uint64_t size, std::int32_t expected) {
  return expected >= 0 && size == static_cast<std::uint64_t>(expected);
}

}  // namespace hexmend
