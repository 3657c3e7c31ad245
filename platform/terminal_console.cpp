#include "platform/terminal_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <span>

#include "platform/abnormal_end.h"
#include "platform/break_request.h"
#include "platform/exit_status.h"
#include "platform/key_decoder.h"
#include "platform/posix_calls.h"

namespace hexmend {
namespace {

constexpr int kInput = STDIN_FILENO;
constexpr int kOutput = STDOUT_FILENO;
// How long the bytes of one escape sequence may lag behind its ESC.
constexpr int kSequenceWaitMs = 50;

// Signal handlers see this state, so it lives at namespace scope and holds
// only what they may touch.
struct TerminalState {
  bool isTerminal = false;
  termios original{};
  termios singleKey{};
  volatile sig_atomic_t inSingleKeyMode = 0;
  // The terminal itself already showed "^C" for the interrupt key.
  volatile sig_atomic_t breakEchoed = 0;
  bool terminalEchoesBreak = false;
  int wakeRead = -1;
  int wakeWrite = -1;
};
TerminalState state;

void SetTerminal(const termios& mode) { ::tcsetattr(kInput, TCSANOW, &mode); }

void WriteQuietly(std::string_view text) { (void)posix::WriteAll(kOutput, text); }

void OnInterrupt(int, siginfo_t* info, void*) {
  const int savedErrno = errno;
  // Only the interrupt key comes from the kernel; a kill() comes from a user.
  state.breakEchoed = info != nullptr && info->si_code == SI_KERNEL && state.terminalEchoesBreak &&
                      !state.inSingleKeyMode;
  RequestBreak();
  const char wake = 0;
  [[maybe_unused]] ssize_t ignored = ::write(state.wakeWrite, &wake, 1);
  errno = savedErrno;
}

void OnTermination(int signal) {
  if (state.inSingleKeyMode) SetTerminal(state.original);
  DiscardArmedFile();
  EndAsTheSignalWould(signal);
}

void InstallSuspendHandler();

void OnSuspend(int) {
  const int savedErrno = errno;
  if (state.inSingleKeyMode) SetTerminal(state.original);
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t suspend;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
  ::raise(SIGTSTP);
  // Resumed here.
  InstallSuspendHandler();
  if (state.inSingleKeyMode) SetTerminal(state.singleKey);
  errno = savedErrno;
}

void OnResume(int) {
  const int savedErrno = errno;
  if (state.inSingleKeyMode) SetTerminal(state.singleKey);
  errno = savedErrno;
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

void InstallSuspendHandler() { Install(SIGTSTP, OnSuspend); }

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnInterrupt;
  action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a waiting poll must wake
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

void EnterSingleKeyMode() {
  if (state.inSingleKeyMode || !state.isTerminal || ::tcgetattr(kInput, &state.original) != 0)
    return;
  termios mode = state.original;
  // No echo, no line editing, no signal keys (Ctrl-C reads as 3), and Enter
  // reads as CR; output keeps its line-end processing.
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  state.singleKey = mode;
  state.inSingleKeyMode = 1;
  SetTerminal(mode);
}

void LeaveSingleKeyMode() {
  if (!state.inSingleKeyMode) return;
  SetTerminal(state.original);
  state.inSingleKeyMode = 0;
}

[[noreturn]] void EndWithBreak() {
  if (state.isTerminal) ::tcflush(kInput, TCIFLUSH);
  LeaveSingleKeyMode();
  DiscardArmedFile();
  WriteQuietly(state.breakEchoed ? "\n" : "^C\n");
  ::_exit(kExitBreak);
}

void EndIfBreakPending() {
  if (BreakRequested()) EndWithBreak();
}

// Waits until input is readable or `timeoutMs` passes (-1: forever); a
// keyboard break ends the run at once. Returns whether input is readable.
bool WaitForInput(int timeoutMs) {
  for (;;) {
    EndIfBreakPending();
    std::array<pollfd, 2> waits{{{kInput, POLLIN, 0}, {state.wakeRead, POLLIN, 0}}};
    const int ready = ::poll(waits.data(), waits.size(), timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    EndIfBreakPending();
    return ready != 0;
  }
}

IoStatus ReadOneByte(std::uint8_t& byte) {
  for (;;) {
    const ssize_t n = ::read(kInput, &byte, 1);
    if (n == 1) return kIoOk;
    if (n == 0) return kInputEnded;
    if (errno != EINTR) return StatusFromErrno(errno);
    EndIfBreakPending();
  }
}

// Reads the bytes of one key press: one byte, or on a terminal an ESC and
// whatever of a sequence follows it closely, however long.
IoStatus ReadKeyBytes(KeySequence& key) {
  WaitForInput(-1);
  std::uint8_t byte = 0;
  if (const IoStatus status = ReadOneByte(byte); status.Failed()) return status;
  key.Take(byte);
  if (!state.isTerminal) return kIoOk;
  while (!key.Complete()) {
    if (!WaitForInput(kSequenceWaitMs)) break;
    if (const IoStatus status = ReadOneByte(byte); status.Failed()) return status;
    key.Take(byte);
  }
  return kIoOk;
}

// Signals the tool acts on itself: the keyboard break; a closed output must
// be a failed write, and a file size limit a short write, not a silent kill.
constexpr int kOwnSignals[] = {SIGINT, SIGPIPE, SIGXFSZ};

}  // namespace

TerminalConsole::TerminalConsole() {
  ReserveStandardDescriptors();
  termios probe{};
  state.isTerminal = ::isatty(kInput) == 1 && ::tcgetattr(kInput, &probe) == 0;
  state.terminalEchoesBreak = state.isTerminal && (probe.c_lflag & ISIG) != 0 &&
                              (probe.c_lflag & ECHO) != 0 && (probe.c_lflag & ECHOCTL) != 0;
  int wake[2];
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) == 0) {
    state.wakeRead = wake[0];
    state.wakeWrite = wake[1];
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  HandleTerminatingSignals(OnTermination, kOwnSignals, 3);
  InstallInterruptHandler();
  InstallSuspendHandler();
  Install(SIGCONT, OnResume);
}

IoStatus TerminalConsole::WriteText(std::string_view text) {
  EndIfBreakPending();
  return posix::WriteAll(kOutput, text);
}

void TerminalConsole::ActOnPendingBreak() { EndIfBreakPending(); }

void TerminalConsole::ExpectKey() {
  EndIfBreakPending();
  if (pendingScan_) return;  // the second code needs no key
  EnterSingleKeyMode();
  if (state.inSingleKeyMode) ::tcflush(kInput, TCIFLUSH);
}

IoStatus TerminalConsole::ReadKey(std::uint8_t& code) {
  EndIfBreakPending();
  if (pendingScan_) {
    code = *pendingScan_;
    pendingScan_.reset();
    return kIoOk;
  }
  KeySequence key;
  EnterSingleKeyMode();
  const IoStatus status = ReadKeyBytes(key);
  LeaveSingleKeyMode();
  if (status.Failed()) return status;
  const KeyPress decoded = state.isTerminal ? key.Decode() : KeyPress{key.First(), 0};
  if (decoded.code == 0 && state.isTerminal) pendingScan_ = decoded.scan;
  code = decoded.code;
  return kIoOk;
}

void TerminalConsole::HoldEndings() {
  // Blocked first, so no signal slips in between the last look at a break
  // and the hold.
  HoldAsynchronousEndings();
  EndIfBreakPending();
  HoldBreaks();
}

bool TerminalKey::Available() {
  termios probe{};
  return ::isatty(kInput) == 1 && ::tcgetattr(kInput, &probe) == 0;
}

TerminalKey::TerminalKey() {
  state.isTerminal = Available();
  constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};
  HandleTerminatingSignals(OnTermination, kIgnored, 2);
  InstallSuspendHandler();
  Install(SIGCONT, OnResume);
  EnterSingleKeyMode();
  if (state.inSingleKeyMode) ::tcflush(kInput, TCIFLUSH);
}

TerminalKey::~TerminalKey() { LeaveSingleKeyMode(); }

IoStatus TerminalKey::Read(KeyPress& key) {
  KeySequence bytes;
  if (const IoStatus status = ReadKeyBytes(bytes); status.Failed()) return status;
  key = state.isTerminal ? bytes.Decode() : KeyPress{bytes.First(), 0};
  return kIoOk;
}

void TerminalConsole::FatalIoStop(IoStatus status, CallSite site) {
  // A call that failed because the break interrupted it ends as the break.
  EndIfBreakPending();
  LeaveSingleKeyMode();
  DiscardArmedFile();
  WriteQuietly(FatalReportWithLineEnd(status, site).View());
  ::_exit(status.code & 0xFF);
}

}  // namespace hexmend
