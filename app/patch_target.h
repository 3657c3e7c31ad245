// The target phase of a confirmed run: checks the target, copies it into the
// working copy, applies the records there, and lets the copy replace the
// target only when every record applied.
#pragma once

#include <cstdint>

#include "patchfile/line_reader.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace hexmend {

inline constexpr std::size_t kCopyBlockSize = 30000;

enum class TargetOutcome { Patched, Refused };

// Reads the patch file from its third line on. Every message is written by
// the time it returns; a refusal leaves the target as it was and no working
// copy behind.
TargetOutcome PatchTarget(Console& console, FileSystem& files, LineReader& reader);

}  // namespace hexmend
