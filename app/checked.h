// A checked operation: a failure ends the run through the fatal stop, which
// names the call site by its source unit and line.
#pragma once

#include <source_location>

#include "platform/console.h"

namespace hexmend {

// The source units that make checked calls, numbered for the fatal report.
CallSite CallSiteOf(const std::source_location& where);

inline void Check(Console& console, IoStatus status,
                  const std::source_location& where = std::source_location::current()) {
  if (status.Failed()) console.FatalIoStop(status, CallSiteOf(where));
}

}  // namespace hexmend
