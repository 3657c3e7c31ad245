/*
 * Shares two flags between signal handler and run; a hold hides requests without clearing them.
 */
#include "platform/break_request.h"

#include <signal.h>

namespace hexmend {
namespace {

volatile sig_atomic_t requested = 0;
volatile sig_atomic_t held = 0;

}  // namespace

void RequestBreak() { requested = 1; }

bool BreakRequested() { return requested != 0 && held == 0; }

void HoldBreaks() { held = 1; }

}  // namespace hexmend
