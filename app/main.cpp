/*
 * Gives RunPatch the terminal and file system; its result becomes the exit status.
 */
#include "app/run_patch.h"
#include "platform/posix_file_system.h"
#include "platform/terminal_console.h"

int main(int argc, char** argv) {
  hexmend::TerminalConsole console;
  hexmend::PosixFileSystem files;
  return hexmend::RunPatch(console, hexmend::CommandLine(argc, argv), files);
}
