#include "kit/kit_run.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/terminal_info.h"

namespace hexmend::kit {
namespace {

// The progress line of a long command, where standard error is a terminal.
struct Shown {
  ProgressLine* line = nullptr;
  Progress& progress() const { return line != nullptr ? *line : Progress::None(); }
};

// Whether the output would replace one of the job's inputs: a data file,
// which it never may, or the patch, which a regular output file may, for the
// output takes the patch's name only once the patch was read to its end.
bool ReplacesAnInput(FileOutput& out, const Job& job) {
  return out.IsOneOf(job.data) ||
         (job.patch && !out.ReplacesARegularFile() && out.IsOneOf({*job.patch}));
}

// Runs the job with its output ("" or "-": standard output), kept as its
// row says; a failed write of the output is worded here once, whatever the
// command made of it.
KitStatus RunJob(const Job& job, FileSystem& files, TextOutput& errors, Shown shown) {
  const CommandRow& row = *job.row;
  const bool toStandardOutput = job.output.empty() || job.output == "-";
  const std::string name = toStandardOutput ? "standard output" : job.output;
  const auto cannotWrite = [&](IoStatus status) {
    return Complain(errors, "cannot write " + name + ": " + MessageOf(status), row.writeFailure);
  };
  FileOutput out(files);
  // What stands at the name is looked at before it is opened: opening a
  // FIFO that is also an input would wait for a reader that never comes.
  if (const IoStatus status = out.Find(toStandardOutput ? "-" : job.output); status.Failed())
    return cannotWrite(status);
  if (!toStandardOutput && !job.patchKept.empty() && job.patch && out.IsOneOf({*job.patch}))
    return Complain(errors, job.patchKept, KitStatus::Usage);
  if (!toStandardOutput && ReplacesAnInput(out, job))
    return Complain(errors, "the output " + job.output + " is one of the inputs", KitStatus::Usage);
  if (const IoStatus status = out.Open(); status.Failed()) return cannotWrite(status);
  if (job.writeThrough) out.WriteThrough();
  // Text for the terminal the progress line stands on goes out as it comes,
  // the line erased around it.
  std::optional<AroundProgress> around;
  if (shown.line != nullptr && toStandardOutput && OutputsShareATerminal()) {
    out.WriteThrough();
    around.emplace(out, *shown.line);
  }
  TextOutput& into = around ? static_cast<TextOutput&>(*around) : out;
  const CommandResult result = job.run(CommandIo{files, into, errors, shown.progress()});
  const auto failedWrite = [&](IoStatus status) {
    if (!result.changedFiles) return cannotWrite(status);
    return Complain(errors, "cannot write " + name + ": " + MessageOf(status), result.status);
  };
  if (const IoStatus failed = out.FirstFailure(); failed.Failed()) return failedWrite(failed);
  // Nothing is left, unless the command wrote what it could on purpose.
  if (row.keptOnSuccess && result.status != KitStatus::Done && !result.wrote) return result.status;
  if (const IoStatus written = out.Finish(); written.Failed()) return failedWrite(written);
  // The new text stands at its name; what failed after that is a warning.
  if (!out.Warning().empty())
    Complain(errors, name + " is written, but " + out.Warning(), result.status);
  return result.status;
}

// Help and the version go to standard output as a report does.
KitStatus WriteText(const std::string& text, FileSystem& files, TextOutput& errors) {
  static constexpr CommandRow kText{"", "", "", 0, 0, "", false, KitStatus::Failed, "", nullptr};
  Job job;
  job.row = &kText;
  job.run = [&text](const CommandIo& io) {
    (void)io.out.Write(text);
    return CommandResult{};
  };
  return RunJob(job, files, errors, {});
}

struct Runner {
  FileSystem& files;
  TextOutput& errors;
  Shown shown;

  KitStatus operator()(const Job& job) const { return RunJob(job, files, errors, shown); }
  KitStatus operator()(const ShowHelp& help) const {
    return WriteText(KitHelpText(help.command), files, errors);
  }
  KitStatus operator()(const ShowVersion&) const {
    return WriteText("hexmend-kit " + KitVersion() + "\n", files, errors);
  }
  KitStatus operator()(const UsageError& error) const {
    Complain(errors, error.message, KitStatus::Usage);
    (void)errors.Write("Try 'hexmend-kit --help'.\n");
    return KitStatus::Usage;
  }
};

std::string_view LongWorkOf(const KitInvocation& invocation) {
  const Job* job = std::get_if<Job>(&invocation);
  return job != nullptr ? job->row->longWork : std::string_view();
}

}  // namespace

KitStatus RunKitCommand(const KitInvocation& invocation, FileSystem& files, TextOutput& errors) {
  const std::string_view work = LongWorkOf(invocation);
  if (work.empty() || !StandardErrorIsTerminal())
    return std::visit(Runner{files, errors, {}}, invocation);
  ProgressLine line(errors, std::string(work));
  AroundProgress said(errors, line);
  return std::visit(Runner{files, said, {&line}}, invocation);
}

}  // namespace hexmend::kit
