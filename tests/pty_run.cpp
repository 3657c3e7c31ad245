#include "tests/pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace hexmend::testing {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ExecTool(const std::string& directory, const std::vector<std::string>& arguments,
                           const ChildSetup& setup, std::string program = HEXMEND_BINARY) {
  if (::chdir(directory.c_str()) != 0) ::_exit(126);
  if (setup) setup();
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

// Runs the tool the way a shell runs a foreground job: in a process group of
// its own that owns the terminal, under a session leader that passes the
// job's end on as its own. The tool's group is then not orphaned, so job
// control signals such as SIGTSTP really stop it.
[[noreturn]] void RunAsForegroundJob(const std::string& directory,
                                     const std::vector<std::string>& arguments,
                                     const ChildSetup& setup, const std::string& program) {
  const pid_t job = ::fork();
  if (job < 0) ::_exit(124);
  if (job == 0) {
    ::setpgid(0, 0);
    ::signal(SIGTTOU, SIG_IGN);  // a background group may not otherwise take the terminal
    ::tcsetpgrp(STDIN_FILENO, ::getpid());
    ::signal(SIGTTOU, SIG_DFL);
    ExecTool(directory, arguments, setup, program.empty() ? HEXMEND_BINARY : program);
  }
  ::setpgid(job, job);
  int status = 0;
  while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
  }
  // Dying of the same signal lets the parent tell it from an exit: a tool ended by SIGTERM yields
  // signal 15 and exitStatus -1. The default action comes first, since an ignored signal would not
  // end the leader.
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::kill(::getpid(), WTERMSIG(status));
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 123);
}

RunResult ResultOf(int waitStatus, std::string output) {
  RunResult result;
  result.output = std::move(output);
  if (WIFEXITED(waitStatus)) result.exitStatus = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) result.signal = WTERMSIG(waitStatus);
  return result;
}

// Counts matches that do not overlap, so "aa" occurs twice in "aaaa". The needle must not be
// empty, as the search moves on by its length.
std::size_t CountOf(std::string_view haystack, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace

PtySession::PtySession(const std::string& directory, const std::vector<std::string>& arguments,
                       const ChildSetup& setup, const std::string& program) {
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  ::tcgetattr(slave_, &before_);
  child_ = ::fork();
  if (child_ < 0) throw std::runtime_error("fork failed");
  if (child_ == 0) {
    ::close(master_);
    // Starts a new session with the slave as controlling terminal and standard streams, which the
    // job's tcsetpgrp on standard input relies on.
    if (::login_tty(slave_) != 0) ::_exit(125);
    RunAsForegroundJob(directory, arguments, setup, program);
  }
  // The parent keeps the slave open so the settings can be read after the end.
  ::fcntl(master_, F_SETFL, O_NONBLOCK);
}

PtySession::~PtySession() {
  if (child_ > 0 && !waitStatus_) {
    // The job's group is killed before its leader, because the leader cannot pass on a SIGKILL it
    // receives itself.
    Signal(SIGKILL);
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  ::close(master_);
  ::close(slave_);
}

bool PtySession::ReadSome(int timeoutMs) {
  pollfd wait{master_, POLLIN, 0};
  if (::poll(&wait, 1, timeoutMs) <= 0) return false;
  char chunk[4096];
  const ssize_t n = ::read(master_, chunk, sizeof chunk);
  if (n <= 0) return false;
  output_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool PtySession::WaitFor(std::string_view text, int occurrence, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (CountOf(output_, text) < static_cast<std::size_t>(occurrence)) {
    if (Clock::now() > deadline) return false;
    ReadSome(20);
  }
  return true;
}

void PtySession::Send(std::string_view bytes) {
  if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("write to the terminal failed");
  }
}

bool PtySession::Ended() {
  int status = 0;
  if (!waitStatus_ && ::waitpid(child_, &status, WNOHANG) == child_) waitStatus_ = status;
  return waitStatus_.has_value();
}

bool PtySession::WaitForSingleKeyMode(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while ((SettingsNow().c_lflag & ICANON) != 0) {
    if (Clock::now() > deadline || Ended()) return false;
    // Reading here also keeps the tool from blocking on a full terminal before it changes the
    // mode, and it paces the loop.
    ReadSome(1);
  }
  return true;
}

bool PtySession::WaitForQuestion(int timeoutMs, std::string_view prompt) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (CountOf(output_, prompt) == 0) {
    if (Clock::now() > deadline || Ended()) return false;
    ReadSome(20);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return WaitForSingleKeyMode(static_cast<int>(std::max<long>(0, left.count())));
}

void PtySession::Signal(int signal) {
  // Until the job has taken the terminal, the foreground group is the leader's own and the signal
  // goes to child_ alone; a negative pid addresses the whole group.
  const pid_t job = ::tcgetpgrp(master_);
  ::kill(job > 0 && job != child_ ? -job : child_, signal);
}

RunResult PtySession::Finish(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!Ended()) {
    if (Clock::now() > deadline) {
      ::kill(child_, SIGKILL);
      int status = 0;
      ::waitpid(child_, &status, 0);
      waitStatus_ = status;
      break;
    }
    ReadSome(20);
  }
  const int waitStatus = *waitStatus_;
  // A reaped pid may be reused, so the destructor must not signal it.
  child_ = -1;
  // The slave held open here keeps the master from reporting an end, so 50 ms without output
  // counts as the end.
  while (ReadSome(50)) {
  }
  return ResultOf(waitStatus, output_);
}

termios PtySession::SettingsNow() const {
  termios now{};
  ::tcgetattr(slave_, &now);
  return now;
}

RunResult RunWithKeys(const std::string& directory, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& keys, const ChildSetup& setup) {
  PtySession session(directory, arguments, setup);
  int prompts = 0;
  for (const std::string& key : keys) {
    // The prompt count covers the whole session, so the second key waits for the second prompt. A
    // prompt that does not come stops the sending, but the result is still collected.
    if (!session.WaitFor(kPrompt, ++prompts) || !session.WaitForSingleKeyMode()) break;
    session.Send(key);
  }
  return session.Finish();
}

RunResult RunPiped(const std::string& directory, const std::vector<std::string>& arguments,
                   std::string_view input, const ChildSetup& setup) {
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    // The child's copy of in[1] had to be closed: while it stayed open, the tool's standard input
    // would never end.
    ExecTool(directory, arguments, setup);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Small inputs fit the pipe; the tool may stop reading early, so ignore EPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  [[maybe_unused]] ssize_t ignored = ::write(in[1], input.data(), input.size());
  ::close(in[1]);
  // A tool that never ends is killed, so a hang fails the test instead of it.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  std::string output;
  char chunk[4096];
  for (;;) {
    pollfd readable{out[0], POLLIN, 0};
    if (::poll(&readable, 1, 100) == 0) {
      // The kill does not leave the loop; the pipe's closing makes a later read return 0.
      if (Clock::now() > deadline) ::kill(child, SIGKILL);
      continue;
    }
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    output.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Reaping waits until the output is drained, since a tool blocked on a full pipe could not end.
  int waitStatus = 0;
  ::waitpid(child, &waitStatus, 0);
  return ResultOf(waitStatus, std::move(output));
}

// A line feed gets its carriage return even after another one, so "\r\n" becomes "\r\r\n".
std::string OnScreen(std::string_view text) {
  std::string screen;
  for (char c : text) {
    if (c == '\n') screen += '\r';
    screen += c;
  }
  return screen;
}

}  // namespace hexmend::testing
