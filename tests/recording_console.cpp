/*
 * Text goes into one growing string, and both ways a run can end, a due break and a fatal report,
 * record their text, run the hook if set and then throw FatalStop.
 */
#include "tests/recording_console.h"

#include <cstdio>

namespace hexmend::testing {

bool EndsWithFatalReport(std::string_view text, int status) {
  char expected[32];
  std::snprintf(expected, sizeof expected, "Runtime error %03d at ", status);
  const std::string_view start(expected);
  constexpr std::size_t kLocation = 11;  // "UUUU:LLLL.\n"
  if (text.size() < start.size() + kLocation) return false;
  const std::string_view line = text.substr(text.size() - start.size() - kLocation);
  if (!line.starts_with(start) || !line.ends_with(".\n")) return false;
  const std::string_view location = line.substr(start.size(), 9);
  for (std::size_t i = 0; i < location.size(); ++i) {
    const char c = location[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i == 4 ? c != ':' : !hex) return false;
  }
  return true;
}

void RecordingConsole::ActOnPendingBreak() {
  // With a countdown of 2, two calls pass and the third breaks, leaving -1, so a request fires
  // once. While endings are held the countdown stands still.
  if (held_ || breakCountdown_ < 0 || breakCountdown_-- > 0) return;
  output_ += "^C\n";
  if (onFatalStop_) onFatalStop_();
  throw FatalStop{255};
}

void RecordingConsole::HoldEndings() {
  ActOnPendingBreak();
  held_ = true;
}

IoStatus RecordingConsole::WriteText(std::string_view text) {
  ActOnPendingBreak();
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
  if (onFatalStop_) onFatalStop_();
  throw FatalStop{status.code};
}

}  // namespace hexmend::testing
