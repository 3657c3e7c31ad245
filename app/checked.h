// A checked operation: a failure ends the run through the fatal stop, which
// names the call site by its source unit and line.
#pragma once

#include "platform/console.h"

namespace hexmend {

// The source units that make checked calls, numbered for the fatal report.
CallSite CallSiteOf(const char* file, unsigned line);

// The default arguments take the caller's file and line (GCC and clang).
inline void Check(Console& console, IoStatus status, const char* file = __builtin_FILE(),
                  unsigned line = __builtin_LINE()) {
  if (status.Failed()) console.FatalIoStop(status, CallSiteOf(file, line));
}

}  // namespace hexmend
