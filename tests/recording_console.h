// A console for unit tests: it records what is written and answers key reads
// from a script. Its fatal stop records the report and throws FatalStop, so
// a test sees the stop in its own process.
#pragma once

#include <functional>
#include <string>

#include "platform/console.h"

namespace hexmend::testing {

// Whether the text ends with "Runtime error NNN at UUUU:LLLL." and a line end
// for the given status, with any location.
bool EndsWithFatalReport(std::string_view text, int status);

// Thrown by the test console's fatal stop; only tests throw.
struct FatalStop {
  int status = 0;
};

class RecordingConsole final : public Console {
 public:
  explicit RecordingConsole(std::string keys = {}) : keys_(std::move(keys)) {}

  IoStatus WriteText(std::string_view text) override;
  // A requested break ends the run at the next point that honours one: the
  // screen gets "^C" and a line end, and FatalStop{255} is thrown.
  void ActOnPendingBreak() override;
  void ExpectKey() override {}
  // Makes a break pending once `operations` more console operations ran.
  void RequestBreakAfter(int operations) { breakCountdown_ = operations; }
  // From now on a requested break is not acted on.
  void HoldEndings() override;
  bool EndingsHeld() const { return held_; }
  // Ends with kInputEnded once the script is used up.
  IoStatus ReadKey(std::uint8_t& code) override;
  [[noreturn]] void FatalIoStop(IoStatus status, CallSite site) override;

  const std::string& Output() const { return output_; }
  // Runs at a fatal stop before anything unwinds, where the real process
  // would end: what a process's end does happens here.
  void OnFatalStop(std::function<void()> hook) { onFatalStop_ = std::move(hook); }

 private:
  std::string keys_;
  std::size_t nextKey_ = 0;
  std::string output_;
  int breakCountdown_ = -1;
  bool held_ = false;
  std::function<void()> onFatalStop_;
};

}  // namespace hexmend::testing
