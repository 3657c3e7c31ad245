// The target phase of a confirmed run in hexmend's words: the engine applies
// the patch, and its outcome is written as the format's messages, or ends
// the run through the fatal stop.
#pragma once

#include <string>
#include <string_view>

#include "patchfile/line_reader.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace hexmend {

enum class TargetOutcome { Patched, Refused };

// Reads the patch file from its third line on; `name` is then line 3. Every
// message is written by the time it returns; a refusal leaves the target as
// it was and no working copy behind.
TargetOutcome PatchTarget(Console& console, FileSystem& files, LineReader& reader,
                          std::string& name);

// Once the patched copy stands at the target's name, a step that fails is
// "Warning: NAME is patched, but WHAT failed: MESSAGE" and the aftermath, and
// the run still ends with status 0: a warning that cannot be written is
// dropped.
void WarnAfterReplacement(Console& console, std::string_view name, std::string_view what,
                          IoStatus status, std::string_view aftermath = {});

}  // namespace hexmend
