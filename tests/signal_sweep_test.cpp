// A terminating signal at every system call of a run: strace delivers each
// of SIGTERM, SIGPWR, SIGABRT, SIGSYS and SIGRTMIN as a confirmed run on a
// pseudo-terminal enters each call, through either front of the engine
// (hexmend, and hexmend-kit apply). After each the target is exactly old or
// exactly patched, no working copy is left, the terminal has its exact
// settings back and the tool ended as the signal ends a process. The same
// for the kit writing a patch through -o: no temporary file, the output old
// or new.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/patch_files.h"
#include "tests/pty_run.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";
const std::string kWorkingCopy = "(hexme).$1$";
const int kSignals[] = {SIGTERM, SIGPWR, SIGABRT, SIGSYS, SIGRTMIN};

// A front of the engine as a user runs it on a terminal: the command, its
// question, answered "y", and its first own call in a trace.
struct Front {
  std::string name;
  std::vector<std::string> command;
  std::string_view question;
  std::string start;
};
const Front kHexmend{"hexmend", {HEXMEND_BINARY, "p.hxp"}, kPrompt, "ioctl(0, TCGETS"};
const Front kFronts[] = {
    kHexmend,
    {"hexmend-kit apply", {HEXMEND_KIT_BINARY, "apply", "p.hxp"}, "? [y/N] ", "fcntl(0, F_GETFD"},
};

// The system calls the sweeps cut, as the shell sweeps list them.
std::string SweepCalls() {
  std::ifstream in(std::string(HEXMEND_SOURCE_DIR) + "/tests/sweep_calls.sh");
  const std::string prefix = "sweep_calls=\"";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix))
      return line.substr(prefix.size(), line.size() - prefix.size() - 1);
  }
  return {};
}

struct Call {
  std::string name;
  int occurrence;  // among the calls of that name over the whole trace, as when= counts
};

// The calls of a trace from the first line that starts with `marker` on.
std::vector<Call> CallsFrom(const std::string& trace, const std::string& marker) {
  std::istringstream lines(ReadFile(trace));
  std::map<std::string, int> seen;
  std::vector<Call> calls;
  bool started = false;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t paren = line.find('(');
    if (paren == std::string::npos || line.starts_with("---") || line.starts_with("+++")) continue;
    const std::string name = line.substr(0, paren);
    const int occurrence = ++seen[name];
    started = started || line.starts_with(marker);
    if (started) calls.push_back({name, occurrence});
  }
  return calls;
}

std::vector<std::string> Injecting(const Call& call, int signal) {
  return {"-qq",
          "-o",
          "/dev/null",
          "-e",
          "trace=" + call.name,
          "-e",
          "inject=" + call.name + ":signal=" + std::to_string(signal) +
              ":when=" + std::to_string(call.occurrence)};
}

// A fault signal's core dump would only slow the sweep down.
void NoCoreDumps() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

std::string RandomBytes(std::size_t size) {
  std::mt19937 random(20261224);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// A patch that adds one to the byte at each offset, with a comment.
std::string OneByteRecords(const std::string& original, const std::vector<std::size_t>& offsets,
                           std::string& patched) {
  std::vector<std::string> lines = {"HEXMEND", "Sweep", "T.BIN", std::to_string(original.size()),
                                    "#Applying"};
  patched = original;
  for (const std::size_t at : offsets) {
    char text[3][32];
    const auto old = static_cast<unsigned char>(original[at]);
    std::snprintf(text[0], sizeof text[0], "OFS: %zX", at);
    std::snprintf(text[1], sizeof text[1], "OLD: %02X", old);
    std::snprintf(text[2], sizeof text[2], "NEW: %02X", (old + 1) & 0xFF);
    lines.insert(lines.end(), {text[0], text[1], text[2]});
    patched[at] = static_cast<char>(old + 1);
  }
  return PatchText(lines);
}

std::string HexByte(int value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

bool HasNameStartingWith(const std::string& directory, const std::string& prefix) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

class SignalSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef HEXMEND_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime does not run under strace";
#endif
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    original_ = RandomBytes(307200);
    patch_ = OneByteRecords(original_, {0, 4096, 65536, 200000, 307199}, patched_);
  }
  void Reset() {
    std::filesystem::remove_all(run_.Path());
    std::filesystem::create_directory(run_.Path());
    WriteFile(run_ / "T.BIN", original_);
    WriteFile(run_ / "p.hxp", patch_);
  }
  // Runs the front under strace on a pseudo-terminal and answers "y" if it
  // gets as far as the question.
  RunResult RunTraced(const std::vector<std::string>& traceOptions, termios& before, termios& after,
                      const Front& front = kHexmend) {
    std::vector<std::string> arguments = traceOptions;
    arguments.insert(arguments.end(), front.command.begin(), front.command.end());
    PtySession session(run_.Path(), arguments, NoCoreDumps, kStrace);
    // Both waits end early where the tool ends first.
    if (session.WaitForQuestion(30000, front.question)) session.Send("y");
    RunResult result = session.Finish(30000);
    before = session.SettingsBefore();
    after = session.SettingsNow();
    return result;
  }
  void SweepSignals(const Front& front);

  ScratchDir dir_;
  ScratchDir run_;
  std::string original_;
  std::string patched_;
  std::string patch_;
};

TEST_F(SignalSweepTest, ASignalAtAnyCallOfARunLeavesTheTargetOldOrNewAndTheTerminalAsItWas) {
  for (const Front& front : kFronts) {
    SCOPED_TRACE(front.name);
    SweepSignals(front);
  }
}

void SignalSweepTest::SweepSignals(const Front& front) {
  Reset();
  termios before{};
  termios after{};
  const std::string trace = dir_ / "trace";
  const RunResult clean =
      RunTraced({"-qq", "-o", trace, "-e", "trace=" + SweepCalls()}, before, after, front);
  ASSERT_EQ(clean.exitStatus, 0) << clean.output;
  ASSERT_TRUE(ReadFile(run_ / "T.BIN") == patched_);
  const std::vector<Call> calls = CallsFrom(trace, front.start);
  ASSERT_FALSE(calls.empty());

  int points = 0;
  int landed = 0;
  for (const int signal : kSignals) {
    for (std::size_t k = 0; k < calls.size(); ++k) {
      SCOPED_TRACE("signal " + std::to_string(signal) + " at call " + std::to_string(k + 1) + " (" +
                   calls[k].name + " #" + std::to_string(calls[k].occurrence) + ")");
      Reset();
      const RunResult result = RunTraced(Injecting(calls[k], signal), before, after, front);
      ++points;
      const std::string target = ReadFile(run_ / "T.BIN");
      const bool patched = target == patched_;
      landed += patched;
      EXPECT_TRUE(patched || target == original_) << "the target is neither old nor new";
      EXPECT_FALSE(Exists(run_ / kWorkingCopy)) << result.output;
      EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the terminal was not restored";
      // Once the copy stands at the target's name the run ends as patched.
      if (patched) {
        EXPECT_EQ(result.exitStatus, 0) << result.output;
      } else {
        EXPECT_EQ(result.signal, signal) << result.output;
      }
    }
  }
  std::cout << front.name << ": " << points << " crash points checked by signal, " << landed
            << " after the patch had landed\n";
}

// From the exchange of names on, each call fails (interrupted, or an I/O
// error) as a break, SIGTERM or SIGHUP arrives: whenever the disk shows the
// target patched, the run ended with status 0, and a copy is left only where
// the run said the old file stays.
TEST_F(SignalSweepTest, AfterTheExchangeAFailedCallAndASignalStillEndTheRunAsPatched) {
  Reset();
  termios before{};
  termios after{};
  const std::string trace = dir_ / "trace";
  ASSERT_EQ(
      RunTraced({"-qq", "-o", trace, "-e", "trace=" + SweepCalls()}, before, after).exitStatus, 0);
  std::vector<Call> calls = CallsFrom(trace, "renameat2(");
  ASSERT_FALSE(calls.empty());

  int points = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const char* error : {"EINTR", "EIO"}) {
      for (const Call& call : calls) {
        SCOPED_TRACE(std::string(error) + " and signal " + std::to_string(signal) + " at " +
                     call.name + " #" + std::to_string(call.occurrence));
        Reset();
        const std::string when = std::to_string(call.occurrence);
        const RunResult result =
            RunTraced({"-qq", "-o", "/dev/null", "-e", "trace=" + call.name, "-e",
                       "inject=" + call.name + ":error=" + error +
                           ":signal=" + std::to_string(signal) + ":when=" + when},
                      before, after);
        ++points;
        const std::string target = ReadFile(run_ / "T.BIN");
        ASSERT_TRUE(target == patched_ || target == original_) << "neither old nor new";
        if (target == patched_) {
          EXPECT_EQ(result.exitStatus, 0) << result.output;
          const bool saidOldStays =
              result.output.find("the old file stays as " + kWorkingCopy) != std::string::npos ||
              result.output.find("deleting the old copy failed") != std::string::npos;
          EXPECT_TRUE(!Exists(run_ / kWorkingCopy) || saidOldStays) << result.output;
        } else {
          EXPECT_NE(result.exitStatus, 0) << result.output;
          EXPECT_FALSE(Exists(run_ / kWorkingCopy)) << result.output;
        }
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
      }
    }
  }
  std::cout << points << " failing operations checked after the exchange\n";
}

// The reader of standard output quits after the question while the
// directory flush fails: the warning goes to standard error and the patched
// run still ends with status 0.
TEST_F(SignalSweepTest, AWarningThatCannotBeWrittenLeavesTheStatusZero) {
  Reset();
  WriteFile(run_ / "p.hxp",
            PatchText({"HEXMEND", "Sweep", "T.BIN", std::to_string(original_.size()), "OFS: 0",
                       "OLD: " + HexByte(original_[0]), "NEW: " + HexByte(original_[0] + 1)}));
  int input[2];
  int output[2];
  int errors[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  ASSERT_EQ(::pipe(errors), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(run_.Path().c_str()) != 0) ::_exit(126);
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(errors[1], STDERR_FILENO);
    for (const int fd : {input[0], input[1], output[0], output[1], errors[0], errors[1]})
      ::close(fd);
    // The directory flush (the second fsync) waits, then fails.
    ::execl(kStrace, kStrace, "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
            "inject=fsync:error=EIO:delay_enter=300000:when=2", HEXMEND_BINARY, "p.hxp",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  ::close(errors[1]);
  ASSERT_EQ(::write(input[1], "y", 1), 1);
  ::close(input[1]);
  std::string shown;
  char buffer[256];
  while (shown.find(std::string(kPrompt) + "y\n") == std::string::npos) {
    const ssize_t got = ::read(output[0], buffer, sizeof buffer);
    ASSERT_GT(got, 0) << shown;
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(output[0]);  // as `sed -n '/Do you wish/{p;q}'` does
  std::string warned;
  for (ssize_t got; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;)
    warned.append(buffer, static_cast<std::size_t>(got));
  ::close(errors[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << warned;
  EXPECT_EQ(warned,
            "Warning: T.BIN is patched, but flushing its directory failed: Input/output error\n");
  EXPECT_EQ(ReadFile(run_ / "T.BIN")[0], static_cast<char>(original_[0] + 1));
  EXPECT_FALSE(Exists(run_ / kWorkingCopy));
}

TEST_F(SignalSweepTest, ASignalAtAnyCallOfTheKitLeavesNoTemporaryOutput) {
  const auto run = [&](const std::vector<std::string>& traceOptions) {
    const pid_t child = ::fork();
    if (child == 0) {
      NoCoreDumps();
      if (::chdir(run_.Path().c_str()) != 0) ::_exit(126);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      std::vector<std::string> arguments = {kStrace};
      arguments.insert(arguments.end(), traceOptions.begin(), traceOptions.end());
      arguments.insert(arguments.end(), {HEXMEND_KIT_BINARY, "make", "T.BIN", "NEW", "-o",
                                         "out.hxp", "-t", "T.BIN"});
      std::vector<char*> argv;
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(kStrace, argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  };
  const auto reset = [&] {
    Reset();
    WriteFile(run_ / "NEW", patched_);
    WriteFile(run_ / "out.hxp", "old text");
  };
  reset();
  const std::string trace = dir_ / "kit-trace";
  ASSERT_EQ(run({"-qq", "-o", trace, "-e", "trace=" + SweepCalls()}), 0);
  const std::string made = ReadFile(run_ / "out.hxp");
  ASSERT_NE(made, "old text");
  const std::vector<Call> calls = CallsFrom(trace, "fcntl(0, F_GETFD");
  ASSERT_FALSE(calls.empty());

  int points = 0;
  for (const int signal : kSignals) {
    for (std::size_t k = 0; k < calls.size(); ++k) {
      SCOPED_TRACE("signal " + std::to_string(signal) + " at call " + std::to_string(k + 1) + " (" +
                   calls[k].name + " #" + std::to_string(calls[k].occurrence) + ")");
      reset();
      const int status = run(Injecting(calls[k], signal));
      ++points;
      const std::string output = ReadFile(run_ / "out.hxp");
      EXPECT_TRUE(output == made || output == "old text") << output;
      EXPECT_FALSE(HasNameStartingWith(run_.Path(), ".hexmend-kit")) << "a temporary file is left";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    }
  }
  std::cout << points << " crash points checked by signal on the kit's output\n";
}

}  // namespace
}  // namespace hexmend::testing
