// One invocation of the companion tool, from its parsed command line to its
// status: the command run with its inputs, its output written safely.
#pragma once

#include "kit/kit_commands.h"
#include "kit/kit_status.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

// Runs the command; its report, patch or help goes to the output it names
// (standard output by default), complaints and warnings to `errors`.
KitStatus RunKitCommand(const KitInvocation& invocation, FileSystem& files, TextOutput& errors);

}  // namespace hexmend::kit
