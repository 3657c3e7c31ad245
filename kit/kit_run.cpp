#include "kit/kit_run.h"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/terminal_info.h"

namespace hexmend::kit {
namespace {

// What a command writes and when it is kept.
enum class Written {
  OnSuccess,  // a patch: kept only when the command succeeded
  Always,     // a report or help: written whatever it says
};

// Runs a command that writes into `output` ("" or "-": standard output);
// `writeFailure` is its status when the output cannot be written.
// The progress line of a long command, where standard error is a terminal.
struct Shown {
  ProgressLine* line = nullptr;
  Progress& progress() const { return line != nullptr ? *line : Progress::None(); }
};

// The inputs a command reads: data files, which its output may never
// replace, and the patch, which a regular output file may, for the output
// takes the patch's name only once the patch was read to its end.
struct Inputs {
  std::vector<std::string> data;
  const std::string* patch = nullptr;
  // Where not empty, the output may never replace the patch, for this.
  std::string patchKept = {};
};

template <typename Command>
KitStatus RunWritingTo(FileSystem& files, const std::string& output, const Inputs& inputs,
                       TextOutput& errors, Written kept, KitStatus writeFailure, Command command,
                       Shown shown = {}, const bool* keptAnyway = nullptr) {
  const std::string name = output.empty() || output == "-" ? "standard output" : output;
  FileOutput out(files);
  if (const IoStatus status = out.Open(output.empty() ? "-" : output); status.Failed()) {
    return Complain(errors, "cannot write " + name + ": " + MessageOf(status), writeFailure);
  }
  if (output != "-" && !output.empty() && !inputs.patchKept.empty() &&
      out.IsOneOf({*inputs.patch})) {
    return Complain(errors, inputs.patchKept, KitStatus::Usage);
  }
  if (output != "-" && !output.empty() &&
      (out.IsOneOf(inputs.data) ||
       (inputs.patch != nullptr && !out.ReplacesARegularFile() && out.IsOneOf({*inputs.patch})))) {
    return Complain(errors, "the output " + output + " is one of the inputs", KitStatus::Usage);
  }
  // Text for the terminal the progress line stands on goes out as it comes,
  // the line erased around it.
  std::optional<AroundProgress> around;
  if (shown.line != nullptr && (output.empty() || output == "-") && OutputsShareATerminal()) {
    out.WriteThrough();
    around.emplace(out, *shown.line);
  }
  const KitStatus status = around ? command(*around) : command(out);
  // A failed write of the output is the output's, worded here once, whatever
  // the command made of it.
  if (const IoStatus failed = out.Write({}); failed.Failed())
    return Complain(errors, "cannot write " + name + ": " + MessageOf(failed), writeFailure);
  // Nothing is left, unless the command wrote what it could on purpose.
  if (kept == Written::OnSuccess && status != KitStatus::Done &&
      (keptAnyway == nullptr || !*keptAnyway))
    return status;
  if (const IoStatus written = out.Finish(); written.Failed()) {
    return Complain(errors, "cannot write " + name + ": " + MessageOf(written), writeFailure);
  }
  // The new text stands at its name; what failed after that is a warning.
  if (!out.Warning().empty()) Complain(errors, name + " is written, but " + out.Warning(), status);
  return status;
}

// Colour where asked, or by default on a terminal where the user has not
// turned it off (NO_COLOR set and not empty, or a dumb terminal).
bool ColourWanted(ColourWhen when) {
  if (when != ColourWhen::Auto) return when == ColourWhen::Always;
  const std::optional<std::string> noColour = EnvironmentValue("NO_COLOR");
  return StandardOutputIsTerminal() && (!noColour || noColour->empty()) &&
         EnvironmentValue("TERM").value_or("") != "dumb";
}

template <typename Command>
constexpr Written KeptOf(const Command&) {
  return Command::kKeptOnSuccess ? Written::OnSuccess : Written::Always;
}

// The word a progress line gives a command whose work may take long, or none.
template <typename Command>
concept TakesLong = requires {
  Command::kLongWork;
};

std::string_view LongWorkOf(const KitInvocation& invocation) {
  return std::visit(
      [](const auto& command) -> std::string_view {
        using Command = std::decay_t<decltype(command)>;
        if constexpr (TakesLong<Command>) {
          return Command::kLongWork;
        } else {
          return {};
        }
      },
      invocation);
}

// Each command's run: what it writes into, which inputs its output must not
// replace, when its output is kept and the status of a failed write.
struct Runner {
  FileSystem& files;
  TextOutput& errors;
  Shown shown;

  KitStatus operator()(const MakeCommand& make) const {
    return RunWritingTo(
        files, make.output, {{make.request.original, make.request.modified}}, errors, KeptOf(make),
        make.kWriteFailure,
        [&](TextOutput& patch) {
          return MakePatch(make.request, files, patch, errors, shown.progress());
        },
        shown);
  }
  KitStatus operator()(const CheckCommand& check) const {
    return RunWritingTo(
        files, "", {}, errors, KeptOf(check), check.kWriteFailure,
        [&](TextOutput& report) {
          return CheckPatch(check.request, files, report, errors, shown.progress());
        },
        shown);
  }
  KitStatus operator()(const ReverseCommand& reverse) const {
    return RunWritingTo(files, reverse.output, {{}, &reverse.request.patch}, errors,
                        KeptOf(reverse), reverse.kWriteFailure, [&](TextOutput& undo) {
                          return ReversePatch(reverse.request, files, undo, errors);
                        });
  }
  KitStatus operator()(const RelocateCommand& relocate) const {
    Inputs inputs{{relocate.request.target}, &relocate.request.patch};
    if (relocate.request.original) inputs.data.push_back(*relocate.request.original);
    // A partial patch written over PATCH would lose the refused records.
    if (relocate.request.partial)
      inputs.patchKept =
          "--partial leaves records out, so it cannot write over " + relocate.request.patch;
    bool wrote = false;
    return RunWritingTo(
        files, relocate.output, inputs, errors, KeptOf(relocate), relocate.kWriteFailure,
        [&](TextOutput& patch) {
          const RelocateOutcome outcome =
              RelocatePatch(relocate.request, files, patch, errors, shown.progress());
          wrote = outcome.wrote;
          return outcome.status;
        },
        shown, &wrote);
  }
  KitStatus operator()(const SealCommand& seal) const {
    return RunWritingTo(
        files, seal.output, {{seal.request.original}, &seal.request.patch}, errors, KeptOf(seal),
        seal.kWriteFailure,
        [&](TextOutput& sealed) {
          return SealPatch(seal.request, files, sealed, errors, shown.progress());
        },
        shown);
  }
  KitStatus operator()(const ShowCommand& show) const {
    ShowRequest request = show.request;
    request.colour = ColourWanted(show.colour);
    return RunWritingTo(files, "", {}, errors, KeptOf(show), show.kWriteFailure,
                        [&](TextOutput& out) { return ShowPatch(request, files, out, errors); });
  }
  KitStatus operator()(const ShowHelp& help) const { return WriteText(KitHelpText(help.command)); }
  KitStatus operator()(const ShowVersion&) const {
    return WriteText("hexmend-kit " + KitVersion() + "\n");
  }
  KitStatus operator()(const UsageError& error) const {
    Complain(errors, error.message, KitStatus::Usage);
    (void)errors.Write("Try 'hexmend-kit --help'.\n");
    return KitStatus::Usage;
  }

  KitStatus WriteText(const std::string& text) const {
    return RunWritingTo(files, "", {}, errors, Written::Always, KitStatus::Failed,
                        [&](TextOutput& out) {
                          (void)out.Write(text);
                          return KitStatus::Done;
                        });
  }
};

KitStatus RunCommand(const KitInvocation& invocation, FileSystem& files, TextOutput& errors,
                     Shown shown) {
  return std::visit(Runner{files, errors, shown}, invocation);
}

}  // namespace

KitStatus RunKitCommand(const KitInvocation& invocation, FileSystem& files, TextOutput& errors) {
  const std::string_view work = LongWorkOf(invocation);
  if (work.empty() || !StandardErrorIsTerminal()) return RunCommand(invocation, files, errors, {});
  ProgressLine line(errors, std::string(work));
  AroundProgress said(errors, line);
  return RunCommand(invocation, files, said, {&line});
}

}  // namespace hexmend::kit
