// The companion tool's exit statuses, in one place.
#pragma once

#include <string>

#include "platform/text_output.h"

namespace hexmend::kit {

// How a command ended; ExitStatusOf gives the process's exit status.
enum class KitStatus {
  Done,            // make, reverse, relocate, seal: written; check: every record
                   // applies; show: shown; apply: patched
  AlreadyApplied,  // check: the patch is already applied
  WouldRefuse,     // check: hexmend would refuse the patch; show: shown, but
                   // hexmend would refuse the target
  BadPatch,        // check, reverse, relocate, seal, show: the patch or target
                   // cannot be read, the patch is faulty, a scratch copy
                   // cannot be made, or the output cannot be written
  Failed,          // make: a file cannot be read, the sizes differ, or the
                   // output cannot be written
  SumsDiffer,      // check: the records apply, or are applied, but the
                   // target's sum is not the one the patch gives
  RecordRefused,   // relocate: a record could not be placed
  WrongOriginal,   // relocate, seal: ORIGINAL is not the file the patch was
                   // made for
  NotSigned,       // check --key, sign -x: not signed by the key, or changed
                   // after signing
  NotApplied,      // apply: the answer was not "y"
  Usage,           // the command line is wrong, or apply has no terminal to ask on
};

// The exit statuses, as README and the manual page give them; 64 is
// EX_USAGE of <sysexits.h>, 70 its EX_SOFTWARE for a status that cannot be.
inline constexpr int kExitDone = 0;
inline constexpr int kExitAlreadyApplied = 1;
inline constexpr int kExitWouldRefuse = 2;
inline constexpr int kExitBadPatch = 3;
inline constexpr int kExitSumsDiffer = 4;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitRecordRefused = 1;
inline constexpr int kExitWrongOriginal = 2;
inline constexpr int kExitNotSigned = 5;
inline constexpr int kExitNotApplied = 1;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitSoftware = 70;

constexpr int ExitStatusOf(KitStatus status) {
  switch (status) {
    case KitStatus::Done: return kExitDone;
    case KitStatus::AlreadyApplied: return kExitAlreadyApplied;
    case KitStatus::WouldRefuse: return kExitWouldRefuse;
    case KitStatus::BadPatch: return kExitBadPatch;
    case KitStatus::SumsDiffer: return kExitSumsDiffer;
    case KitStatus::Failed: return kExitFailed;
    case KitStatus::RecordRefused: return kExitRecordRefused;
    case KitStatus::WrongOriginal: return kExitWrongOriginal;
    case KitStatus::NotSigned: return kExitNotSigned;
    case KitStatus::NotApplied: return kExitNotApplied;
    case KitStatus::Usage: return kExitUsage;
  }
  return kExitSoftware;
}

// Writes "hexmend-kit: MESSAGE" as a line of `errors`; returns `status`.
inline KitStatus Complain(TextOutput& errors, const std::string& message, KitStatus status) {
  (void)errors.Write("hexmend-kit: " + message + "\n");
  return status;
}

}  // namespace hexmend::kit
