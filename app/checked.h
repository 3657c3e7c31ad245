// A checked operation: a failure ends the run through the fatal stop, which
// names the call site by its source unit and line. Each unit that makes
// checked calls states its number (the engine's units among them: part of
// the report's meaning, never renumber) with a Check of its own:
//   void Check(Console& c, IoStatus s, unsigned line = __builtin_LINE()) {
//     CheckAt(c, s, kUnit, line);
//   }
#pragma once

#include <cstdint>

#include "engine/apply_outcome.h"
#include "platform/console.h"

namespace hexmend {

inline void CheckAt(Console& console, IoStatus status, std::uint16_t unit, unsigned line) {
  if (status.Failed()) console.FatalIoStop(status, {unit, static_cast<std::uint16_t>(line)});
}

}  // namespace hexmend
