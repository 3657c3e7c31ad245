// The system calls as the platform layer makes them: retried when a signal
// interrupts them (but for the keyboard break), close-on-exec, and with their
// failure as a status. Only platform/ includes this.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/break_request.h"
#include "platform/file_system.h"
#include "platform/io_status.h"

namespace hexmend::posix {

inline IoStatus LastError() { return StatusFromErrno(errno); }

inline std::int64_t Nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

inline FileInfo InfoFrom(const struct stat& st) {
  FileInfo info;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.owner = st.st_uid;
  info.group = st.st_gid;
  info.modified = Nanoseconds(st.st_mtim);
  info.changed = Nanoseconds(st.st_ctim);
  info.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
              : S_ISDIR(st.st_mode) ? FileKind::Directory
              : S_ISLNK(st.st_mode) ? FileKind::SymbolicLink
                                    : FileKind::Other;
  return info;
}

// Calls again while the call is interrupted by a signal: an interruption is
// never a failure of the operation, unless it is the keyboard break, which
// must end a run that waits on a FIFO or a slow device.
template <typename Call>
auto Retrying(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR || BreakRequested()) return result;
  }
}

inline int OpenRetrying(const std::string& name, int flags, mode_t mode = 0) {
  return Retrying([&] { return ::open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode); });
}

inline int OpenAtRetrying(int directory, const std::string& name, int flags, mode_t mode = 0) {
  return Retrying(
      [&] { return ::openat(directory, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode); });
}

// Describes the name itself, not what a symbolic link points to.
inline int StatAt(int directory, const std::string& name, struct stat& st) {
  return Retrying([&] { return ::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW); });
}

inline void CloseQuietly(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// Writes all of the text, however many calls it takes.
inline IoStatus WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = Retrying([&] { return ::write(fd, text.data(), text.size()); });
    if (n < 0) return LastError();
    if (n == 0) return StatusFromErrno(EIO);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return kIoOk;
}

}  // namespace hexmend::posix
