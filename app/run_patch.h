// The whole run: banner, argument, patch file header, confirmation, and on
// "Y" the target phase.
#pragma once

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace hexmend {

// Returns the process's exit status.
int RunPatch(Console& console, const CommandLine& commandLine, FileSystem& files);

}  // namespace hexmend
