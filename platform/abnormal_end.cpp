#include "platform/abnormal_end.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>

namespace hexmend {
namespace {

// Read by signal handlers: plain data, published by `armed` last.
struct Armed {
  int directory = -1;
  int file = -1;
  dev_t device = 0;
  ino_t inode = 0;
  char name[NAME_MAX + 1] = {};
  volatile sig_atomic_t armed = 0;
};
Armed state;

void DiscardAndEnd(int signal) {
  DiscardArmedFile();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void ArmDiscard(int directory, const char* name, int file) {
  struct stat st;
  if (std::strlen(name) > NAME_MAX || ::fstat(file, &st) != 0) return;
  state.armed = 0;
  state.directory = directory;
  state.file = file;
  state.device = st.st_dev;
  state.inode = st.st_ino;
  std::strcpy(state.name, name);
  state.armed = 1;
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
      st.st_dev == state.device && st.st_ino == state.inode) {
    ::unlinkat(state.directory, state.name, 0);
  }
  errno = saved;
}

void DiscardArmedFileOnInterrupt() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, DiscardAndEnd);
}

}  // namespace hexmend
