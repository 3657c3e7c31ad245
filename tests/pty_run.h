// Runs the built tool as a user would: under a pseudo-terminal for key input,
// or with piped standard input, in a given working directory.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hexmend::testing {

inline constexpr std::string_view kPrompt = "Do you wish to continue(Y/N)?";
inline constexpr std::string_view kBannerLines = "HEXMEND - applies a byte patch to one file\n\n";

struct RunResult {
  std::string output;   // as the terminal shows it, line ends as "\r\n" under a pty
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
};

// Prepares the child between fork and exec (for example to drop privileges).
using ChildSetup = std::function<void()>;

class PtySession {
 public:
  // Runs the tool, or `program` where given, with the arguments.
  PtySession(const std::string& directory, const std::vector<std::string>& arguments,
             const ChildSetup& setup = {}, const std::string& program = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Reads output until `text` has appeared `occurrence` times; false on timeout.
  bool WaitFor(std::string_view text, int occurrence = 1, int timeoutMs = 10000);
  void Send(std::string_view bytes);
  // Waits until the tool has put the terminal into single-key mode, so sent
  // keys are not echoed by the terminal's own line editing; false on timeout
  // or when the tool ended first.
  bool WaitForSingleKeyMode(int timeoutMs = 10000);
  // Waits until the tool asks its question (`prompt`) in single-key mode, so
  // a key sent answers it (keys typed before the question are dropped);
  // false on timeout or when the tool ended first.
  bool WaitForQuestion(int timeoutMs = 10000, std::string_view prompt = kPrompt);
  // Signals the tool's process group, as the terminal's keys would.
  void Signal(int signal);
  // Waits for the process to end and collects the rest of its output.
  RunResult Finish(int timeoutMs = 20000);

  const termios& SettingsBefore() const { return before_; }
  termios SettingsNow() const;

 private:
  bool ReadSome(int timeoutMs);
  bool Ended();

  int master_ = -1;
  std::optional<int> waitStatus_;
  int slave_ = -1;
  pid_t child_ = -1;
  termios before_{};
  std::string output_;
};

// Answers each confirmation prompt with the next of `keys` (each a byte
// string sent at once), then finishes.
RunResult RunWithKeys(const std::string& directory, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& keys, const ChildSetup& setup = {});

// Runs with standard input fed from `input` through a pipe (closed after).
RunResult RunPiped(const std::string& directory, const std::vector<std::string>& arguments,
                   std::string_view input, const ChildSetup& setup = {});

// The terminal's form of console text: every "\n" as "\r\n".
std::string OnScreen(std::string_view text);

}  // namespace hexmend::testing
