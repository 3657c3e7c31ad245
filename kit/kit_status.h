// The companion tool's exit statuses, in one place.
#pragma once

#include <string>

#include "platform/text_output.h"

namespace hexmend::kit {

// How a command ended; ExitStatusOf gives the process's exit status.
enum class KitStatus {
  Done,            // make, reverse: written; check: every record applies
  AlreadyApplied,  // check: the patch is already applied
  WouldRefuse,     // check: hexmend would refuse the patch
  BadPatch,        // check, reverse: the patch or target cannot be read, the
                   // patch is faulty, or the output cannot be written
  Failed,          // make: a file cannot be read, the sizes differ, or the
                   // output cannot be written
  Usage,           // the command line is wrong
};

constexpr int ExitStatusOf(KitStatus status) {
  switch (status) {
    case KitStatus::Done: return 0;
    case KitStatus::AlreadyApplied: return 1;
    case KitStatus::WouldRefuse: return 2;
    case KitStatus::BadPatch: return 3;
    case KitStatus::Failed: return 1;
    case KitStatus::Usage: return 64;
  }
  return 70;
}

// Writes "hexmend-kit: MESSAGE" as a line of `errors`; returns `status`.
inline KitStatus Complain(TextOutput& errors, const std::string& message, KitStatus status) {
  (void)errors.Write("hexmend-kit: " + message + "\n");
  return status;
}

}  // namespace hexmend::kit
