// The keyboard break, pending from the moment the interrupt arrives until
// the console acts on it. File calls interrupted while it is pending are not
// restarted, so a run blocked on a FIFO or a slow device ends at once.
#pragma once

namespace hexmend {

// Safe in a signal handler.
void RequestBreak();
bool BreakRequested();

}  // namespace hexmend
