#include "platform/abnormal_end.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace hexmend {
namespace {

// Read by signal handlers: plain data, published by `armed` last.
struct Armed {
  int directory = -1;
  int file = -1;
  dev_t device[2] = {};
  ino_t inode[2] = {};
  int identities = 0;
  char name[NAME_MAX + 1] = {};
  volatile sig_atomic_t armed = 0;
};
Armed state;

bool GivesAnArmedFile(const struct stat& st) {
  for (int i = 0; i < state.identities; ++i) {
    if (st.st_dev == state.device[i] && st.st_ino == state.inode[i]) return true;
  }
  return false;
}

void DiscardAndEnd(int signal) {
  DiscardArmedFile();
  EndAsTheSignalWould(signal);
}

// Whether the signal's default action ends the process.
bool Terminates(int signal) {
  switch (signal) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH: return false;
    default: return true;
  }
}

// The faults a process's own instructions raise: blocked, they would
// still be delivered, and a blocked SIGSEGV kills without its clean-up.
bool RaisedByTheProcess(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP: return true;
    default: return false;
  }
}

}  // namespace

void ArmDiscard(int directory, const char* name, int file, int orFile) {
  struct stat st[2];
  if (std::strlen(name) > NAME_MAX || ::fstat(file, &st[0]) != 0) return;
  const int identities = orFile >= 0 && ::fstat(orFile, &st[1]) == 0 ? 2 : 1;
  state.armed = 0;
  state.directory = directory;
  state.file = file;
  for (int i = 0; i < identities; ++i) {
    state.device[i] = st[i].st_dev;
    state.inode[i] = st[i].st_ino;
  }
  state.identities = identities;
  std::strcpy(state.name, name);
  state.armed = 1;
}

int CreateArmed(int directory, const char* name, int flags, mode_t mode) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &before);
  int fd = -1;
  do {
    fd = ::openat(directory, name, flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  const int error = errno;
  if (fd >= 0) ArmDiscard(directory, name, fd);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return fd;
}

void DisarmDiscard(int file) {
  if (state.armed && state.file == file) state.armed = 0;
}

void DiscardArmedFile() {
  if (!state.armed) return;
  state.armed = 0;
  const int saved = errno;
  struct stat st;
  // Another process may have put its own file under the name meanwhile.
  if (::fstatat(state.directory, state.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      GivesAnArmedFile(st)) {
    ::unlinkat(state.directory, state.name, 0);
  }
  errno = saved;
}

void HandleTerminatingSignals(void (*handler)(int), const int* except, int exceptCount) {
  // A handler that runs after the stack overflowed needs a stack of its own.
  static char alternate[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_ONSTACK;
  // No second signal runs its clean-up in the middle of the first's.
  sigfillset(&action.sa_mask);
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (!Terminates(signal) || (signal > SIGSYS && signal < SIGRTMIN)) continue;
    bool excepted = false;
    for (int i = 0; i < exceptCount; ++i) excepted = excepted || except[i] == signal;
    if (!excepted) ::sigaction(signal, &action, nullptr);
  }
}

void HoldAsynchronousEndings() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (Terminates(signal) && !RaisedByTheProcess(signal)) sigaddset(&held, signal);
  }
  ::sigprocmask(SIG_BLOCK, &held, nullptr);
}

void EndAsTheSignalWould(int signal) {
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  // Blocked while its handler runs, the signal ends the process as the
  // handler returns; a fault does so by faulting again.
  sigset_t only;
  sigfillset(&only);
  sigdelset(&only, signal);
  ::sigsuspend(&only);
  ::_exit(128 + signal);
}

void DiscardArmedFileOnAnyEnd() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};
  HandleTerminatingSignals(DiscardAndEnd, kIgnored, 2);
}

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace hexmend
