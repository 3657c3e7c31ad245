// The companion tool's exit statuses, in one place.
#pragma once

#include <string>

#include "platform/text_output.h"

namespace hexmend::kit {

enum KitStatus : int {
  kKitDone = 0,            // make, reverse: written; check: every record applies
  kKitAlreadyApplied = 1,  // check: every record is already applied
  kKitFailed = 1,          // make: the files cannot be read or differ in size
  kKitWouldRefuse = 2,     // check: hexmend would refuse the patch
  kKitBadPatch = 3,        // check, reverse: the patch or target cannot be read, or is faulty
  kKitUsage = 64,          // the command line is wrong
};

// Writes "hexmend-kit: MESSAGE" as a line of `errors`; returns `status`.
inline int Complain(TextOutput& errors, const std::string& message, int status) {
  (void)errors.Write("hexmend-kit: " + message + "\n");
  return status;
}

}  // namespace hexmend::kit
