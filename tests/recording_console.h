// A console for unit tests: it records what is written and answers key reads
// from a script. Its fatal stop prints the transcript and the report to
// standard error and exits, for death tests.
#pragma once

#include <functional>
#include <string>

#include "platform/console.h"

namespace hexmend::testing {

// Whether the text ends with "Runtime error NNN at UUUU:LLLL." and a line end
// for the given status, with any location.
bool EndsWithFatalReport(std::string_view text, int status);

class RecordingConsole final : public Console {
 public:
  explicit RecordingConsole(std::string keys = {}) : keys_(std::move(keys)) {}

  IoStatus WriteText(std::string_view text) override;
  // Ends with kInputEnded once the script is used up.
  IoStatus ReadKey(std::uint8_t& code) override;
  [[noreturn]] void FatalIoStop(IoStatus status, CallSite site) override;

  const std::string& Output() const { return output_; }
  // Called by the fatal stop, after the report is recorded and before the exit.
  void OnFatalStop(std::function<void(int status)> hook) { onFatalStop_ = std::move(hook); }

 private:
  std::string keys_;
  std::size_t nextKey_ = 0;
  std::string output_;
  std::function<void(int status)> onFatalStop_;
};

}  // namespace hexmend::testing
