#include "tests/recording_console.h"

#include <unistd.h>

#include <cstdio>

namespace hexmend::testing {

IoStatus RecordingConsole::WriteText(std::string_view text) {
  output_ += text;
  return kIoOk;
}

IoStatus RecordingConsole::ReadKey(std::uint8_t& code) {
  if (nextKey_ == keys_.size()) return kInputEnded;
  code = static_cast<std::uint8_t>(keys_[nextKey_++]);
  return kIoOk;
}

void RecordingConsole::FatalIoStop(IoStatus status, CallSite site) {
  output_ += FatalReport(status, site) + "\n";
  if (onFatalStop_) onFatalStop_(status.code);
  std::fprintf(stderr, "%s", output_.c_str());
  std::fflush(stderr);
  ::_exit(status.code);
}

}  // namespace hexmend::testing
