// hexmend-kit: makes, checks and reverses hexmend patch files.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "kit/check_patch.h"
#include "kit/kit_status.h"
#include "kit/make_patch.h"
#include "kit/reverse_patch.h"
#include "platform/posix_file_system.h"
#include "platform/text_output.h"

namespace {

using namespace hexmend;
using namespace hexmend::kit;

// Runs `write` into standard output, or into the file named by `output`,
// which then appears whole or not at all.
int WriteTo(const std::string& output, TextOutput& errors,
            const std::function<int(TextOutput&)>& write) {
  if (output.empty()) {
    DescriptorOutput out(STDOUT_FILENO);
    return write(out);
  }
  const auto cannotWrite = [&](IoStatus status) {
    return Complain(errors, "cannot write " + output + ": " + std::strerror(status.code),
                    kKitFailed);
  };
  AtomicFileOutput file;
  if (const IoStatus status = file.Open(output); status.Failed()) return cannotWrite(status);
  const int result = write(file);
  if (result != kKitDone) return result;
  if (const IoStatus status = file.Commit(); status.Failed()) return cannotWrite(status);
  return kKitDone;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{"Makes, checks and reverses hexmend patch files.", "hexmend-kit"};
  app.set_version_flag("--version", "hexmend-kit " HEXMEND_VERSION);
  app.require_subcommand(1, 1);

  MakeRequest make;
  std::string makeOutput;
  std::string description;
  std::string target;
  CLI::App* makeCommand = app.add_subcommand(
      "make", "Write the patch that turns ORIGINAL into MODIFIED (files of one size).");
  makeCommand->add_option("ORIGINAL", make.original, "The file as it is")->required();
  makeCommand->add_option("MODIFIED", make.modified, "The file as it should become")->required();
  makeCommand->add_option("-o,--output", makeOutput, "Write the patch to this file");
  CLI::Option* descriptionOption =
      makeCommand->add_option("--description", description, "The patch's one-line description");
  CLI::Option* targetOption =
      makeCommand->add_option("--target", target, "The target name (default: ORIGINAL's name)");

  CheckRequest check;
  std::string checkTarget;
  CLI::App* checkCommand =
      app.add_subcommand("check", "Report how each record would apply, without writing anything.");
  checkCommand->add_option("PATCH", check.patch, "The patch file")->required();
  CLI::Option* checkTargetOption =
      checkCommand->add_option("TARGET", checkTarget, "The file to check (default: the patch's)");

  ReverseRequest reverse;
  std::string reverseOutput;
  CLI::App* reverseCommand = app.add_subcommand("reverse", "Write the patch that undoes PATCH.");
  reverseCommand->add_option("PATCH", reverse.patch, "The patch file")->required();
  reverseCommand->add_option("-o,--output", reverseOutput, "Write the undo patch to this file");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? 0 : kKitUsage;
  }

  PosixFileSystem files;
  DescriptorOutput errors(STDERR_FILENO);
  if (*makeCommand) {
    if (*descriptionOption) make.description = description;
    if (*targetOption) make.target = target;
    return WriteTo(makeOutput, errors,
                   [&](TextOutput& out) { return MakePatch(make, files, out, errors); });
  }
  if (*checkCommand) {
    if (*checkTargetOption) check.target = checkTarget;
    DescriptorOutput out(STDOUT_FILENO);
    return CheckPatch(check, files, out, errors);
  }
  return WriteTo(reverseOutput, errors,
                 [&](TextOutput& out) { return ReversePatch(reverse, files, out, errors); });
}
