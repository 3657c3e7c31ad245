// The kit's commands, a row each: what the command line may give a command,
// and what the runner needs of it. A new command is its row here, its file
// in kit/commands/ and its options' rows in kit_options.cpp.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/kit_options.h"
#include "kit/kit_status.h"
#include "kit/progress.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

// How a command's run ended: its status, and whether it wrote its output on
// purpose although the status is not Done (relocate --partial).
struct CommandResult {
  KitStatus status = KitStatus::Done;
  bool wrote = false;
  // What the command changed on the disk stands (apply): a failed write of
  // its output is said, and the status is kept.
  bool changedFiles = false;
};

// What a run has at hand: the files, the output, the complaints' stream and
// the progress line.
struct CommandIo {
  FileSystem& files;
  TextOutput& out;
  TextOutput& errors;
  Progress& progress;
};

struct CommandRow;

// A command line bound to its run: where the output goes ("" or "-":
// standard output), the inputs it may never replace (the data files) or
// may replace only as a regular file read to its end first (the patch).
struct Job {
  const CommandRow* row = nullptr;
  std::string output;
  std::vector<std::string> data;
  std::optional<std::string> patch;
  // Where not empty, why the output may never replace the patch.
  std::string patchKept;
  std::function<CommandResult(const CommandIo&)> run;
  // The output goes out as it is written, before a question on the terminal.
  bool writeThrough = false;
};

struct CommandRow {
  std::string_view name;
  std::string_view usage;  // after "hexmend-kit "
  std::string_view does;   // indented lines, each with its line end
  std::size_t leastOperands;
  std::size_t mostOperands;
  std::string_view needs;  // "ORIGINAL and MODIFIED", for "make needs ..."
  // The output is a patch, kept only when the command succeeded; else a
  // report, written whatever it says.
  bool keptOnSuccess;
  KitStatus writeFailure;     // the status of a failed write of the output
  std::string_view longWork;  // the progress line's word; empty: none
  // The run, bound to the options given; or what is wrong with them.
  std::variant<Job, UsageError> (*bind)(const GivenOptions& given);
};

std::span<const CommandRow> KitCommands();

// --help: the summary, or after a command word that command's usage alone.
struct ShowHelp {
  std::string command;
};
struct ShowVersion {};

using KitInvocation = std::variant<Job, ShowHelp, ShowVersion, UsageError>;

// Reads the arguments after the program's name.
KitInvocation ParseKitArguments(const std::vector<std::string>& arguments);

// The text of --help, for one command or (empty) all.
std::string KitHelpText(std::string_view command = {});
// The version --version shows.
std::string KitVersion();

}  // namespace hexmend::kit
