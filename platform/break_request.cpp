#include "platform/break_request.h"

#include <signal.h>

namespace hexmend {
namespace {

volatile sig_atomic_t requested = 0;

}  // namespace

void RequestBreak() { requested = 1; }

bool BreakRequested() { return requested != 0; }

}  // namespace hexmend
