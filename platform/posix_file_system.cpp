#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace hexmend {
namespace {

IoStatus LastError() { return StatusFromErrno(errno); }

// Calls again while the call is interrupted by a signal: an interruption is
// never a failure of the operation.
template <typename Call>
auto Retrying(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// A name with a NUL inside would reach the OS as its prefix, another file.
bool NamesNoFile(const std::string& name) { return name.find('\0') != std::string::npos; }

FileInfo InfoFrom(const struct stat& st) {
  FileInfo info;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info.owner = st.st_uid;
  info.group = st.st_gid;
  return info;
}

int OpenRetrying(const std::string& name, int flags, mode_t mode = 0) {
  return Retrying([&] { return ::open(name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode); });
}

void CloseQuietly(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// Why a file at the working copy's name may not be used, or 0 if it may.
int RefusalOfPrivateFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return EISDIR;
  if (st.st_nlink != 1) return EMLINK;
  if (st.st_uid != ::geteuid()) return EPERM;
  return 0;
}

bool NameStillNames(const std::string& name, const struct stat& opened) {
  struct stat now;
  return Retrying([&] { return ::lstat(name.c_str(), &now); }) == 0 &&
         now.st_dev == opened.st_dev && now.st_ino == opened.st_ino;
}

// One attempt at the private create; `retry` is set when the name was
// replaced between the open and the lock.
IoStatus TryCreatePrivate(const std::string& name, FileId& file, bool& retry) {
  retry = false;
  // No access times: the records read the copy once per record. O_NOATIME
  // is refused for another user's file, which is refused anyway below.
  int fd = OpenRetrying(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOATIME, 0600);
  if (fd < 0 && errno == EPERM)
    fd = OpenRetrying(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return LastError();
  struct stat st;
  if (Retrying([&] { return ::fstat(fd, &st); }) != 0) {
    CloseQuietly(fd);
    return LastError();
  }
  if (const int refusal = RefusalOfPrivateFile(st); refusal != 0) {
    ::close(fd);
    return StatusFromErrno(refusal);
  }
  if (Retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    CloseQuietly(fd);
    return LastError();
  }
  if (!NameStillNames(name, st)) {
    ::close(fd);
    retry = true;
    return kIoOk;
  }
  if (Retrying([&] { return ::ftruncate(fd, 0); }) != 0) {
    CloseQuietly(fd);
    return LastError();
  }
  file = fd;
  return kIoOk;
}

std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

}  // namespace

IoStatus PosixFileSystem::OpenForReading(const std::string& name, FileId& file) {
  if (NamesNoFile(name)) return StatusFromErrno(ENOENT);
  const int fd = OpenRetrying(name, O_RDONLY);
  if (fd < 0) return LastError();
  file = fd;
  return kIoOk;
}

IoStatus PosixFileSystem::OpenRegularForReading(const std::string& name, FileId& file) {
  return OpenRegular(name, O_RDONLY, file);
}

IoStatus PosixFileSystem::OpenForUpdate(const std::string& name, FileId& file) {
  FileId opened = kNoFile;
  if (const IoStatus status = OpenRegular(name, O_RDWR, opened); status.Failed()) return status;
  if (Retrying([&] { return ::flock(opened, LOCK_EX | LOCK_NB); }) != 0) {
    CloseQuietly(opened);
    return LastError();
  }
  file = opened;
  return kIoOk;
}

IoStatus PosixFileSystem::OpenRegular(const std::string& name, int access, FileId& file) {
  if (NamesNoFile(name)) return StatusFromErrno(ENOENT);
  // Non-blocking, so a FIFO at the name cannot hang the open; without access
  // times where the process may, so a refused run leaves every timestamp.
  int fd = OpenRetrying(name, access | O_NONBLOCK | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = OpenRetrying(name, access | O_NONBLOCK);
  if (fd < 0) return LastError();
  struct stat st;
  if (Retrying([&] { return ::fstat(fd, &st); }) != 0) {
    CloseQuietly(fd);
    return LastError();
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return StatusFromErrno(S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
  }
  file = fd;
  return kIoOk;
}

IoStatus PosixFileSystem::CreatePrivate(const std::string& name, FileId& file) {
  if (NamesNoFile(name)) return StatusFromErrno(ENOENT);
  // Each retry means another process replaced the name in between; a few
  // attempts are plenty, and a bound keeps a hostile directory from looping.
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool retry = false;
    const IoStatus status = TryCreatePrivate(name, file, retry);
    if (!retry) return status;
  }
  return StatusFromErrno(EAGAIN);
}

IoStatus PosixFileSystem::Read(FileId file, std::uint64_t position, std::span<std::uint8_t> into,
                               std::size_t& got) {
  got = 0;
  while (got < into.size()) {
    if (position + got > static_cast<std::uint64_t>(LLONG_MAX)) return kIoOk;
    ssize_t n =
        ::pread(file, into.data() + got, into.size() - got, static_cast<off_t>(position + got));
    // A pipe has no positions; read in order, as the line reader does.
    if (n < 0 && errno == ESPIPE) n = ::read(file, into.data() + got, into.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      got = 0;
      return LastError();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return kIoOk;
}

IoStatus PosixFileSystem::Write(FileId file, std::uint64_t position,
                                std::span<const std::uint8_t> from, std::size_t& put) {
  put = 0;
  while (put < from.size()) {
    const ssize_t n =
        ::pwrite(file, from.data() + put, from.size() - put, static_cast<off_t>(position + put));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) break;
    if (n < 0) {
      put = 0;
      return LastError();
    }
    if (n == 0) break;
    put += static_cast<std::size_t>(n);
  }
  return kIoOk;
}

std::uint64_t PosixFileSystem::CopyInKernel(FileId from, FileId to, std::uint64_t length) {
  if (length == 0) return 0;
  if (Retrying([&] { return ::ioctl(to, FICLONE, from); }) == 0) return length;
  // Large steps keep the kernel copy at the disk's speed.
  constexpr std::uint64_t kStep = std::uint64_t{64} << 20;
  std::uint64_t copied = 0;
  while (copied < length) {
    auto in = static_cast<loff_t>(copied);
    auto out = static_cast<loff_t>(copied);
    const ssize_t n = ::copy_file_range(
        from, &in, to, &out, static_cast<std::size_t>(std::min(kStep, length - copied)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    copied += static_cast<std::uint64_t>(n);
  }
  return copied;
}

IoStatus PosixFileSystem::Describe(FileId file, FileInfo& info) {
  struct stat st;
  if (Retrying([&] { return ::fstat(file, &st); }) != 0) return LastError();
  info = InfoFrom(st);
  return kIoOk;
}

IoStatus PosixFileSystem::DescribeName(const std::string& name, FileInfo& info, bool& exists) {
  exists = false;
  if (NamesNoFile(name)) return kIoOk;
  struct stat st;
  if (Retrying([&] { return ::lstat(name.c_str(), &st); }) != 0)
    return errno == ENOENT ? kIoOk : LastError();
  exists = true;
  info = InfoFrom(st);
  return kIoOk;
}

IoStatus PosixFileSystem::TakeAttributes(FileId file, const FileInfo& from) {
  // The owner first: changing it clears set-id bits that fchmod then restores.
  // Only a privileged process may give a file away, so EPERM is expected.
  if (Retrying([&] { return ::fchown(file, from.owner, from.group); }) != 0 && errno != EPERM) {
    return LastError();
  }
  if (Retrying([&] { return ::fchmod(file, static_cast<mode_t>(from.mode)); }) != 0) {
    return LastError();
  }
  return kIoOk;
}

IoStatus PosixFileSystem::Flush(FileId file) {
  return Retrying([&] { return ::fsync(file); }) == 0 ? kIoOk : LastError();
}

IoStatus PosixFileSystem::FlushDirectoryOf(const std::string& name) {
  const int fd = OpenRetrying(DirectoryOf(name), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return LastError();
  const IoStatus flushed = Flush(fd);
  const IoStatus closed = Close(fd);
  return flushed.Failed() ? flushed : closed;
}

IoStatus PosixFileSystem::Close(FileId file) {
  // Linux frees the descriptor even when close reports EINTR, so never retry.
  if (::close(file) != 0 && errno != EINTR) return LastError();
  return kIoOk;
}

IoStatus PosixFileSystem::Remove(const std::string& name) {
  if (NamesNoFile(name)) return StatusFromErrno(ENOENT);
  return Retrying([&] { return ::unlink(name.c_str()); }) == 0 ? kIoOk : LastError();
}

IoStatus PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  if (NamesNoFile(from) || NamesNoFile(to)) return StatusFromErrno(ENOENT);
  return Retrying([&] { return ::rename(from.c_str(), to.c_str()); }) == 0 ? kIoOk : LastError();
}

}  // namespace hexmend
