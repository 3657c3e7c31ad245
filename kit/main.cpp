// hexmend-kit: makes, checks, reverses, relocates, shows and seals hexmend patch files.
#include <unistd.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kit/kit_run.h"
#include "kit/kit_status.h"
#include "platform/abnormal_end.h"
#include "platform/posix_file_system.h"
#include "platform/text_output.h"

namespace {

// Memory that cannot be had ends the command as a failed read or write does,
// with no temporary output left, and never as an exception out of main.
void OutOfMemory() {
  hexmend::DiscardArmedFile();
  constexpr std::string_view kMessage = "hexmend-kit: out of memory\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage.data(), kMessage.size());
  ::_exit(hexmend::kit::kExitBadPatch);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hexmend;
  std::set_new_handler(OutOfMemory);
  ReserveStandardDescriptors();
  DiscardArmedFileOnAnyEnd();  // a command ended by a signal leaves no temporary output
  PosixFileSystem files;
  DescriptorOutput errors(STDERR_FILENO, /*buffered=*/false);
  const kit::KitInvocation invocation =
      kit::ParseKitArguments(std::vector<std::string>(argv + 1, argv + argc));
  return kit::ExitStatusOf(kit::RunKitCommand(invocation, files, errors));
}
