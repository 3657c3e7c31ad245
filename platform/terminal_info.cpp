/*
 * Answers questions about the process's standard streams and environment afresh on each call,
 * keeping no state.
 */
#include "platform/terminal_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace hexmend {

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool OutputsShareATerminal() {
  struct stat out;
  struct stat err;
  // st_rdev names the terminal device itself, so equal values mean one terminal; both structs are
  // read only after each fstat succeeded.
  return StandardOutputIsTerminal() && StandardErrorIsTerminal() &&
         ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
         out.st_rdev == err.st_rdev;
}

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace hexmend
