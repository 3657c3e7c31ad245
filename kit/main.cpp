// hexmend-kit: makes, checks and reverses hexmend patch files.
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/kit_options.h"
#include "kit/kit_run.h"
#include "kit/kit_status.h"
#include "platform/abnormal_end.h"
#include "platform/posix_file_system.h"
#include "platform/text_output.h"

int main(int argc, char** argv) {
  using namespace hexmend;
  ReserveStandardDescriptors();
  DiscardArmedFileOnAnyEnd();  // a command ended by a signal leaves no temporary output
  PosixFileSystem files;
  DescriptorOutput errors(STDERR_FILENO, /*buffered=*/false);
  const kit::KitInvocation invocation =
      kit::ParseKitArguments(std::vector<std::string>(argv + 1, argv + argc));
  return kit::ExitStatusOf(kit::RunKitCommand(invocation, files, errors));
}
