#include <cerrno>
#include <cstdint>
#include <new>

#include "app/run_patch.h"
#include "platform/posix_file_system.h"
#include "platform/terminal_console.h"

namespace {

// The unit of the stop below in the fatal report: no checked call of the run
// asked for the memory, so it names the handler.
constexpr std::uint16_t kMemoryUnit = 4;

hexmend::Console* runConsole = nullptr;

// Memory that cannot be had ends the run as a failed call does, with the
// fatal stop's report and status (no working copy left, the target as it
// was), never as an exception out of the run.
void OutOfMemory() {
  runConsole->FatalIoStop(hexmend::StatusFromErrno(ENOMEM), {kMemoryUnit, __LINE__});
}

}  // namespace

int main(int argc, char** argv) {
  hexmend::TerminalConsole console;
  runConsole = &console;
  std::set_new_handler(OutOfMemory);
  hexmend::PosixFileSystem files;
  return hexmend::RunPatch(console, hexmend::CommandLine(argc, argv), files);
}
