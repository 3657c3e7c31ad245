#include "app/patch_target.h"

#include <cstdint>
#include <string>

#include "app/checked.h"
#include "engine/console_front.h"
#include "engine/patch_engine.h"
#include "patchfile/header.h"
#include "platform/shown_text.h"

namespace hexmend {
namespace {

// The default argument takes the caller's line (GCC and clang).
void Check(Console& console, IoStatus status, unsigned line = __builtin_LINE()) {
  CheckAt(console, status, kTargetPhaseUnit, line);
}

constexpr std::string_view kWrongRecordCount = "Error in patch file - wrong number of records!!!";
constexpr std::string_view kWrongResult = "Error in patch file - wrong sum of the result!!!";

TargetOutcome Refuse(Console& console, std::string_view message) {
  Check(console, console.WriteLine(message));
  return TargetOutcome::Refused;
}

TargetOutcome RefuseNamed(Console& console, std::string_view before, std::string_view name,
                          std::string_view after) {
  Check(console, console.WriteText(before));
  Check(console, console.WriteShown(name));
  return Refuse(console, after);
}

// The counts of the block the disk came short of; both are at most a block.
TargetOutcome RefuseShortBlock(Console& console, const ApplyOutcome& outcome) {
  Check(console, console.WriteDecimal(static_cast<std::int32_t>(outcome.blockRead)));
  Check(console, console.WriteText(" "));
  Check(console, console.WriteDecimal(static_cast<std::int32_t>(outcome.blockWritten)));
  Check(console, console.WriteLine());
  return Refuse(console, "Write error - not enough space?");
}

void WarnAfterPatched(Console& console, std::string_view name, const ApplyOutcome& outcome) {
  for (const AfterReplacementFault& fault : outcome.afterReplacement) {
    switch (fault.step) {
      case AfterStep::CheckingReplacement:
        WarnAfterReplacement(console, name, "checking the replacement", fault.status,
                             "; the old file stays as " + std::string(kWorkingCopyName));
        break;
      case AfterStep::DeletingOldCopy:
        WarnAfterReplacement(console, name, "deleting the old copy", fault.status);
        break;
      case AfterStep::FlushingDirectory:
        WarnAfterReplacement(console, name, "flushing its directory", fault.status);
        break;
    }
  }
}

// The engine's outcome in hexmend's words; a failed call is the fatal stop.
TargetOutcome Word(Console& console, const ApplyOutcome& outcome, std::string_view name) {
  switch (outcome.end) {
    case ApplyEnd::Patched: WarnAfterPatched(console, name, outcome); return TargetOutcome::Patched;
    case ApplyEnd::HeaderFault:
    case ApplyEnd::NotFound:
    case ApplyEnd::WrongSize: return Refuse(console, outcome.refusal);
    case ApplyEnd::WrongContents: return RefuseNamed(console, "Wrong contents of ", name, "!!!");
    case ApplyEnd::AlreadyPatched:
      return RefuseNamed(console, "File ", name, " is already patched!!!");
    case ApplyEnd::RecordRefused: return Refuse(console, outcome.record.message);
    case ApplyEnd::WrongRecordCount: return Refuse(console, kWrongRecordCount);
    case ApplyEnd::WrongResult: return Refuse(console, kWrongResult);
    case ApplyEnd::DiskFull: return RefuseShortBlock(console, outcome);
    case ApplyEnd::ChangedAfterCheck:  // hexmend checks nothing before: never its outcome
    case ApplyEnd::ChangedByAnother:
      return RefuseNamed(console, "File ", name, " was changed by another program!!!");
    case ApplyEnd::CallFailed: break;
  }
  CheckAt(console, outcome.failed.status, outcome.failed.site.unit, outcome.failed.site.line);
  return TargetOutcome::Refused;  // never reached: the fatal stop ends the run
}

}  // namespace

void WarnAfterReplacement(Console& console, std::string_view name, std::string_view what,
                          IoStatus status, std::string_view aftermath) {
  if (!status.Failed()) return;
  console.WriteLineWhereItCan("Warning: " + ShownText(name) + " is patched, but " +
                              std::string(what) + " failed: " + MessageOf(status) +
                              std::string(aftermath));
}

TargetOutcome PatchTarget(Console& console, FileSystem& files, LineReader& reader,
                          std::string& name) {
  ConsoleFront front(console);
  PatchEngine engine(files, front);
  const ApplyOutcome outcome = engine.Apply(reader);
  name = engine.TargetName();
  // The engine still holds the target, and the copy after a failed call, so
  // that the fatal stop deletes what it would have.
  const TargetOutcome worded = Word(console, outcome, name);
  const IoStatus closed = engine.CloseTarget();
  if (worded == TargetOutcome::Refused) Check(console, closed);
  return worded;
}

}  // namespace hexmend
