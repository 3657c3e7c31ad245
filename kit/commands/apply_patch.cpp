#include "kit/commands/apply_patch.h"

#include <cerrno>
#include <string>
#include <string_view>

#include "engine/patch_engine.h"
#include "kit/commands/check_patch.h"
#include "kit/patch_input.h"
#include "kit/store/target_view.h"
#include "patchfile/header.h"
#include "platform/abnormal_end.h"
#include "platform/shown_text.h"
#include "platform/terminal_console.h"

namespace hexmend::kit {
namespace {

constexpr std::string_view kNeedsTerminal =
    "apply asks on a terminal; give --yes to apply without asking";

// The engine's front in the kit: the comments were shown before the
// question, and a signal ends the kit as it ends any command (the working
// copy deleted), but for the hold just before the exchange.
class KitFront final : public ApplyFront {
 public:
  void ActOnPendingBreak() override {}
  void HoldEndings() override { HoldAsynchronousEndings(); }
  IoStatus ShowComment(std::string_view) override { return kIoOk; }
};

// What the patch will do: its description and comments, shown safely.
std::string WhatItDoes(const ApplyForecast& forecast) {
  std::string text = ShownText(forecast.description) + "\n";
  for (const std::string& comment : forecast.comments) text += ShownText(comment) + "\n";
  if (forecast.moreComments > 0)
    text += "... and " + std::to_string(forecast.moreComments) + " more comments\n";
  return text;
}

std::string Question(const ApplyForecast& forecast) {
  return "apply " + std::to_string(forecast.records) + " records to " + ShownText(forecast.name) +
         " (" + std::to_string(forecast.target.size) + " bytes, " +
         std::to_string(forecast.bytesChanged) + " bytes change)? [y/N] ";
}

// Asks on the terminal; only "y" applies. The key is echoed where it has a
// character to show, and the line ended.
bool Answered(const ApplyForecast& forecast, TextOutput& errors) {
  KeyPress key;
  IoStatus read;
  {
    TerminalKey terminal;  // keys typed before the question are dropped
    (void)errors.Write(WhatItDoes(forecast) + Question(forecast));
    read = terminal.Read(key);
  }
  const bool shown = !read.Failed() && key.code > ' ' && key.code < 0x7F;
  (void)errors.Write(shown ? std::string(1, static_cast<char>(key.code)) + "\n" : "\n");
  return !read.Failed() && (key.code == 'y' || key.code == 'Y');
}

void WarnAfterPatched(TextOutput& errors, const std::string& name, const ApplyOutcome& outcome) {
  for (const AfterReplacementFault& fault : outcome.afterReplacement) {
    std::string what = "deleting the old copy";
    std::string aftermath;
    if (fault.step == AfterStep::CheckingReplacement) {
      what = "checking the replacement";
      aftermath = "; the old file stays as " + std::string(kWorkingCopyName);
    } else if (fault.step == AfterStep::FlushingDirectory) {
      what = "flushing its directory";
    }
    std::string message = name;
    message.append(" is patched, but ").append(what).append(" failed: ");
    message.append(MessageOf(fault.status)).append(aftermath);
    Complain(errors, message, KitStatus::Done);
  }
}

// The engine's outcome in the kit's words. Only a change of the target or
// the patch after the check can make the engine refuse what the check found
// to apply.
KitStatus Word(const ApplyOutcome& outcome, const ApplyForecast& forecast, const std::string& patch,
               TextOutput& out, TextOutput& errors) {
  const std::string name = ShownText(forecast.name);
  const std::string changed = name + " changed after it was checked; nothing written";
  switch (outcome.end) {
    case ApplyEnd::Patched:
      (void)out.Write("patched " + name + ": " + std::to_string(outcome.recordsApplied) +
                      " records, " + std::to_string(forecast.bytesChanged) + " bytes changed\n");
      WarnAfterPatched(errors, name, outcome);
      return KitStatus::Done;
    // The checked target no longer opens as it did (removed, renamed, made
    // read-only): it changed too.
    case ApplyEnd::NotFound:
    case ApplyEnd::WrongSize:
    case ApplyEnd::ChangedAfterCheck:
    case ApplyEnd::ChangedByAnother:
    case ApplyEnd::WrongContents:
    case ApplyEnd::AlreadyPatched: return Complain(errors, changed, KitStatus::WouldRefuse);
    case ApplyEnd::RecordRefused:
      if (outcome.record.proved) {
        return Complain(errors,
                        RecordPlace(outcome.record.line, outcome.record.offset) +
                            MismatchText(outcome.record.Expected(), outcome.record.Found()) + "; " +
                            changed,
                        KitStatus::WouldRefuse);
      }
      return Complain(errors,
                      ShownText(patch) + ": line " + std::to_string(outcome.record.line) + ": " +
                          std::string(outcome.record.message) + "; nothing written",
                      KitStatus::BadPatch);
    case ApplyEnd::HeaderFault:
    case ApplyEnd::WrongRecordCount:
    case ApplyEnd::WrongResult:
      return Complain(errors, ShownText(patch) + " changed after it was checked; nothing written",
                      KitStatus::BadPatch);
    case ApplyEnd::DiskFull:
      return Complain(
          errors, name + ": cannot write the working copy: " + MessageOf(StatusFromErrno(ENOSPC)),
          KitStatus::BadPatch);
    case ApplyEnd::CallFailed: break;
  }
  return Complain(errors,
                  name + ": cannot " + std::string(outcome.failed.call) + ": " +
                      MessageOf(outcome.failed.status),
                  KitStatus::BadPatch);
}

// Applies the checked patch through the engine, from its line 3 on. A patch
// written over in place since it was checked would apply records nobody saw.
KitStatus ApplyChecked(const ApplyPatchRequest& request, const ApplyForecast& forecast,
                       const FileInfo& checkedPatch, LineReader& reader, FileSystem& files,
                       TextOutput& out, TextOutput& errors) {
  FileInfo patchNow;
  if (reader.Describe(patchNow).Failed() || !patchNow.UnchangedSince(checkedPatch)) {
    return Complain(errors,
                    ShownText(request.patch) + " changed after it was checked; nothing written",
                    KitStatus::BadPatch);
  }
  KitFront front;
  PatchEngine engine(files, front);
  reader.MoveTo(forecast.lineThree);
  const ApplyOutcome outcome =
      engine.Apply(reader, {request.target ? &*request.target : nullptr, &forecast.target});
  // A failed call leaves the target as hexmend's fatal stop would: the
  // working copy, or the old target under its name, deleted.
  if (outcome.end == ApplyEnd::CallFailed) engine.DiscardWorkingCopy();
  (void)engine.CloseTarget();
  return Word(outcome, forecast, request.patch, out, errors);
}

}  // namespace

KitStatus ApplyPatch(const ApplyPatchRequest& request, FileSystem& files, TextOutput& out,
                     TextOutput& errors) {
  if (!request.yes && (request.patch == "-" || !TerminalKey::Available()))
    return Complain(errors, std::string(kNeedsTerminal), KitStatus::Usage);
  LineReader reader(files);
  if (const std::string problem = OpenPatch(files, request.patch, reader); !problem.empty())
    return Complain(errors, problem, KitStatus::BadPatch);
  FileInfo checkedPatch;
  if (const IoStatus described = reader.Describe(checkedPatch); described.Failed()) {
    return Complain(errors, "cannot read " + ShownText(request.patch) + ": " + MessageOf(described),
                    KitStatus::BadPatch);
  }
  ApplyForecast forecast;
  CheckRequest check;
  check.patch = request.patch;
  check.target = request.target;
  check.forecast = &forecast;
  const KitStatus checked = CheckOpenPatch(check, reader, files, out, errors, Progress::None());
  if (checked != KitStatus::Done) return checked;
  if (!request.yes && !Answered(forecast, errors))
    return Complain(errors, "not applied", KitStatus::NotApplied);
  return ApplyChecked(request, forecast, checkedPatch, reader, files, out, errors);
}

}  // namespace hexmend::kit
