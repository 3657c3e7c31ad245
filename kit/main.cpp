// hexmend-kit: makes, checks and reverses hexmend patch files.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include "kit/kit_options.h"
#include "kit/kit_status.h"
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

int Run(const KitInvocation& invocation) {
  PosixFileSystem files;
  DescriptorOutput out(STDOUT_FILENO);
  DescriptorOutput errors(STDERR_FILENO);
  if (const auto* make = std::get_if<MakeCommand>(&invocation)) {
    return WriteTo(make->output, errors, [&](TextOutput& patch) {
      return MakePatch(make->request, files, patch, errors);
    });
  }
  if (const auto* check = std::get_if<CheckCommand>(&invocation)) {
    return CheckPatch(check->request, files, out, errors);
  }
  if (const auto* reverse = std::get_if<ReverseCommand>(&invocation)) {
    return WriteTo(reverse->output, errors, [&](TextOutput& undo) {
      return ReversePatch(reverse->request, files, undo, errors);
    });
  }
  if (std::holds_alternative<ShowHelp>(invocation)) {
    (void)out.Write(KitHelpText());
    return kKitDone;
  }
  if (std::holds_alternative<ShowVersion>(invocation)) {
    (void)out.Write("hexmend-kit " HEXMEND_VERSION "\n");
    return kKitDone;
  }
  Complain(errors, std::get<UsageError>(invocation).message, kKitUsage);
  (void)errors.Write("Try 'hexmend-kit --help'.\n");
  return kKitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return Run(ParseKitArguments(std::vector<std::string>(argv + 1, argv + argc)));
}
