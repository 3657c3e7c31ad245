// Preloaded into the tool by tests that must interrupt a run in the middle of
// a long step, or see a write fail: slows the copy's and the records' system
// calls by the milliseconds that HEXMEND_TEST_SLOW_MS gives (a signal cuts a
// slowed call short with EINTR, as it would a slow disk's), fails every
// positioned write with EIO where HEXMEND_TEST_FAIL_WRITES is set, and makes
// a clone fail so the copy goes step by step.
#include <errno.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>

namespace {

// False when a signal arrived during the wait.
bool WaitSlowly() {
  const char* value = std::getenv("HEXMEND_TEST_SLOW_MS");
  const long ms = value == nullptr ? 0 : std::atol(value);
  const timespec wait{ms / 1000, (ms % 1000) * 1000000};
  return ::nanosleep(&wait, nullptr) == 0;
}

}  // namespace

extern "C" {

ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t length,
                        unsigned flags) {
  if (!WaitSlowly()) {
    errno = EINTR;
    return -1;
  }
  return ::syscall(SYS_copy_file_range, in, inAt, out, outAt, length, flags);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t at) {
  if (!WaitSlowly()) {
    errno = EINTR;
    return -1;
  }
  if (std::getenv("HEXMEND_TEST_FAIL_WRITES") != nullptr) {
    errno = EIO;
    return -1;
  }
  return ::syscall(SYS_pwrite64, fd, bytes, count, at);
}
ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t at) {
  return pwrite(fd, bytes, count, at);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (request == FICLONE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_ioctl, fd, request, argument));
}
}
