// The target phase of a confirmed run: checks the target, copies it into the
// working copy, applies the records there, and lets the copy replace the
// target only when every record applied.
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/line_reader.h"

namespace hexmend {

inline constexpr std::string_view kWorkingCopyName = "(hexme).$1$";
inline constexpr std::size_t kCopyBlockSize = 30000;

enum class TargetOutcome { Patched, Refused };

// Whether a file of `size` bytes has the size a patch file's fourth line gives.
inline bool SizeMatches(std::uint64_t size, std::int32_t expected) {
  return expected >= 0 && size == static_cast<std::uint64_t>(expected);
}

// Reads the patch file from its third line on. Every message is written by
// the time it returns; a refusal leaves the target as it was and no working
// copy behind.
TargetOutcome PatchTarget(Console& console, FileSystem& files, LineReader& reader);

}  // namespace hexmend
