// The one file a run must not leave behind when it ends abnormally: a fatal
// stop, a keyboard break or a terminating signal deletes it, if its name
// still gives it, from the moment it was created to the run's last step.
#pragma once

#include <sys/types.h>

namespace hexmend {

// Arms the deletion of `name` in the open `directory`: at an abnormal end it
// is deleted if it gives `file`, or `orFile` where that is an open file too
// (the old target, which an exchange of names puts under the copy's name).
void ArmDiscard(int directory, const char* name, int file, int orFile = -1);
// Creates `name` in `directory` with openat(flags | O_CREAT | O_EXCL, mode)
// and arms its deletion, with no signal handled in between: a signal as the
// open returns would otherwise end the process before the file is armed.
// Returns the descriptor, or -1 with errno set.
int CreateArmed(int directory, const char* name, int flags, mode_t mode);
// Disarms it if `file` is the armed one.
void DisarmDiscard(int file);
// Deletes the armed file, once. Safe in a signal handler.
void DiscardArmedFile();

// Runs `handler` for every signal whose default action ends the process
// (faults included, but for SIGKILL and SIGSTOP, which no handler sees, and
// the signals in `except`), on a stack of its own, so that even a stack
// overflow gets its clean-up. The handler ends with EndAsTheSignalWould.
void HandleTerminatingSignals(void (*handler)(int), const int* except, int exceptCount);
// Blocks every signal that would end the process and can come from outside
// it: all but SIGKILL and SIGSTOP, which cannot be blocked, and the faults the
// process raises itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP; abort()
// unblocks SIGABRT on its own). What arrives stays pending and is dropped
// when the process exits.
void HoldAsynchronousEndings();
// Ends the process as the signal would have ended it, had it had no handler.
[[noreturn]] void EndAsTheSignalWould(int signal);

// For a program with no console of its own: every terminating signal but
// SIGPIPE and SIGXFSZ, which are ignored so that a closed pipe or a file size
// limit is a write failure to report, deletes the armed file first.
void DiscardArmedFileOnAnyEnd();

// A standard descriptor that the process was started without would be the
// number the next open takes; /dev/null in its place keeps the program's own
// descriptors off them. Read-only, so a closed output still fails to write.
void ReserveStandardDescriptors();

}  // namespace hexmend
