// The keyboard break, pending from the moment the interrupt arrives until
// the console acts on it. File calls interrupted while it is pending are not
// restarted, so a run blocked on a FIFO or a slow device ends at once.
#pragma once

namespace hexmend {

// Safe in a signal handler.
void RequestBreak();
bool BreakRequested();
// From now on no break counts as requested: once the target is replaced the
// run must end as it was replaced, with interrupted calls made again.
void HoldBreaks();

}  // namespace hexmend
