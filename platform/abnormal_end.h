// The one file a run must not leave behind when it ends abnormally: a fatal
// stop, a keyboard break or a terminating signal deletes it, while it is
// still open and locked, if its name still gives it.
#pragma once

#include <sys/types.h>

namespace hexmend {

// Arms the deletion of `name` in the open `directory` for the open `file`.
void ArmDiscard(int directory, const char* name, int file);
// Disarms it if `file` is the armed one.
void DisarmDiscard(int file);
// Deletes the armed file, once. Safe in a signal handler.
void DiscardArmedFile();
// Makes SIGINT, SIGTERM and SIGHUP delete the armed file before they end the
// process as they would have, for a program with no console of its own.
void DiscardArmedFileOnInterrupt();

}  // namespace hexmend
