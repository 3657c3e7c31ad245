#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/abnormal_end.h"
#include "platform/break_request.h"
#include "platform/final_name.h"
#include "platform/posix_calls.h"

namespace hexmend {
namespace {

using posix::CloseQuietly;
using posix::InfoFrom;
using posix::LastError;
using posix::OpenAtRetrying;
using posix::OpenRetrying;
using posix::Retrying;
using posix::StatAt;

static_assert(kCurrentDirectory == AT_FDCWD);

// A name with a NUL inside would reach the OS as its prefix, another file.
bool NamesNoFile(const std::string& name) { return name.find('\0') != std::string::npos; }

// Why what stands at the working copy's name, looked at without following a
// link, may not be opened as the copy, or 0.
int RefusalOfName(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISREG(st.st_mode)) return EISDIR;
  return 0;
}

bool NameStillNames(int directory, const std::string& name, const struct stat& opened) {
  struct stat now;
  return StatAt(directory, name, now) == 0 && now.st_dev == opened.st_dev &&
         now.st_ino == opened.st_ino;
}

// Opens a leftover to test its lock, never through a link or into a FIFO's
// wait: for reading and writing (a lock over NFS needs it), or reading alone
// where that is all the process may.
int OpenLeftover(int directory, const std::string& name) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK;
  const int fd = OpenAtRetrying(directory, name, kFlags | O_RDWR);
  if (fd >= 0 || errno != EACCES) return fd;
  return OpenAtRetrying(directory, name, kFlags | O_RDONLY);
}

// Whether the process holds the capability in its user namespace; where it
// cannot be asked, whether it is root.
bool HoldsCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, sets) != 0) return ::geteuid() == 0;
  const auto bit = static_cast<unsigned>(capability);
  return (sets[bit / 32].effective & (1u << (bit % 32))) != 0;
}

// Whether the id, as the process sees it, is one that its user namespace
// maps (the map's lines: first id inside, outside, count): an owner it does
// not map shows as the overflow id, and no capability reaches over it. Where
// the map cannot be read, mapped.
bool IdMapped(const char* map, unsigned id) {
  std::FILE* lines = std::fopen(map, "re");
  if (lines == nullptr) return true;
  bool mapped = false;
  unsigned long inside = 0;
  unsigned long outside = 0;
  unsigned long count = 0;
  while (std::fscanf(lines, "%lu %lu %lu", &inside, &outside, &count) == 3)
    mapped = mapped || (id >= inside && id - inside < count);
  if (std::ferror(lines) != 0) mapped = true;
  std::fclose(lines);
  return mapped;
}

// Whether the process may remove another's file from a sticky directory, as
// the kernel decides it: CAP_FOWNER over the file's owner and group, which
// must be mapped into the process's user namespace (root in a namespace of
// its own has no right over an owner outside it).
bool MayActForOwnerOf(const struct stat& file) {
  return HoldsCapability(CAP_FOWNER) && IdMapped("/proc/self/uid_map", file.st_uid) &&
         IdMapped("/proc/self/gid_map", file.st_gid);
}

// Whether a file system is mounted at the name: a bind-mounted file, which
// can be neither renamed nor removed (EBUSY). False where it cannot be told.
bool MountedAt(int directory, const std::string& name) {
  struct statx named {};
  return ::statx(directory, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &named) == 0 &&
         (named.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (named.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Whether the directory is append-only: a name may be made in it, but none
// removed or renamed, so neither the exchange nor the deletion of the copy
// could be done. False where its flags cannot be read.
bool AppendOnly(int directory) {
  int flags = 0;
  return ::ioctl(directory, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// Whether the sticky directory keeps the file's name from the process: only
// the file's or the directory's owner may take it (or a process with the
// right over the owner).
bool StickyKeeps(const struct stat& parent, const struct stat& file) {
  const uid_t user = ::geteuid();
  return (parent.st_mode & S_ISVTX) != 0 && file.st_uid != user && parent.st_uid != user &&
         !MayActForOwnerOf(file);
}

// Why removing the leftover open as `fd` at the name would fail, as far as
// can be known without trying: a sticky directory that keeps its name, or a
// file mounted at the name, which is busy. Or 0.
int RefusalOfRemoval(int directory, const std::string& name, int fd) {
  struct stat file;
  struct stat parent;
  if (::fstat(fd, &file) != 0 || ::fstatat(directory, "", &parent, AT_EMPTY_PATH) != 0)
    return errno;
  if (StickyKeeps(parent, file)) return EPERM;
  if (MountedAt(directory, name)) return EBUSY;
  return 0;
}

// Whether a new name may be made in the directory.
int RefusalOfNewName(int directory) {
  return ::faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// What stands at the name: `fd` is the regular file opened and locked there,
// or -1 where nothing stands; `retry` is set when the name was replaced
// between the look and the lock. Returns the refusal, or 0.
int TakeWhatStandsAt(int directory, const std::string& name, const FileInfo& keep, int& fd,
                     bool& retry) {
  fd = -1;
  retry = false;
  struct stat named;
  if (StatAt(directory, name, named) != 0) return errno == ENOENT ? 0 : errno;
  if (const int refusal = RefusalOfName(named); refusal != 0) return refusal;
  const int opened = OpenLeftover(directory, name);
  if (opened < 0) return errno == ENOENT ? (retry = true, 0) : errno;
  struct stat st;
  int refusal = Retrying([&] { return ::fstat(opened, &st); }) != 0 ? errno : 0;
  if (refusal == 0 && (st.st_dev != named.st_dev || st.st_ino != named.st_ino)) retry = true;
  if (refusal == 0 && !retry && InfoFrom(st).SameFileAs(keep)) refusal = EBUSY;
  if (refusal == 0 && !retry && Retrying([&] { return ::flock(opened, LOCK_EX | LOCK_NB); }) != 0)
    refusal = errno;
  if (refusal == 0 && !retry && !NameStillNames(directory, name, st)) retry = true;
  if (refusal != 0 || retry) {
    CloseQuietly(opened);
    return refusal;
  }
  fd = opened;
  return 0;
}

// Makes the file with an exclusive create, so it is this run's by
// construction, armed for deletion from that moment; EEXIST where another
// process made one in between. No O_NOATIME: on a file system that gives new
// files another owner it would fail after the file was made. Until its lock
// is taken the new file looks like a leftover to another run in the same
// directory, which may lock and remove it: `retry` is set when the lock or
// the name was lost so, and the file is made afresh.
int CreateAfresh(int directory, const std::string& name, int& fd, bool& retry) {
  fd = CreateArmed(directory, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return errno;
  struct stat st;
  int error = 0;
  if (Retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    error = errno;
    retry = error == EWOULDBLOCK;
  } else if (Retrying([&] { return ::fstat(fd, &st); }) != 0) {
    error = errno;
  } else if (!NameStillNames(directory, name, st)) {
    retry = true;
  } else {
    return 0;
  }
  // Deleted only where the name still gives this run's file.
  DiscardArmedFile();
  CloseQuietly(fd);
  fd = -1;
  return retry ? 0 : error;
}

// One attempt at the private create; `retry` is set when the name changed
// under it. A leftover is removed, while locked, and the file made afresh.
IoStatus TryCreatePrivate(int directory, const std::string& name, const FileInfo& keep,
                          FileId& file, bool& retry) {
  int leftover = -1;
  if (const int refusal = TakeWhatStandsAt(directory, name, keep, leftover, retry); refusal != 0)
    return StatusFromErrno(refusal);
  if (retry) return kIoOk;
  if (leftover >= 0) {
    const int removed = Retrying([&] { return ::unlinkat(directory, name.c_str(), 0); });
    const int error = errno;
    CloseQuietly(leftover);
    // Gone already: the run that made it took it back.
    if (removed != 0 && error == ENOENT) {
      retry = true;
      return kIoOk;
    }
    if (removed != 0) return StatusFromErrno(error);
  }
  int fd = -1;
  if (const int refusal = CreateAfresh(directory, name, fd, retry); refusal != 0)
    return StatusFromErrno(refusal);
  if (retry) return kIoOk;
  file = fd;
  return kIoOk;
}

IoStatus CopyExtendedAttribute(int from, int to, const char* name) {
  const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
  if (size < 0) return LastError();
  std::vector<char> value(static_cast<std::size_t>(size));
  const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
  if (got < 0) return LastError();
  if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) != 0)
    return LastError();
  return kIoOk;
}

std::vector<std::string> ExtendedAttributeNames(int fd) {
  const ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size <= 0) return {};
  std::vector<char> list(static_cast<std::size_t>(size));
  const ssize_t got = ::flistxattr(fd, list.data(), list.size());
  std::vector<std::string> names;
  for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(std::strlen(list.data() + at)) + 1)
    names.emplace_back(list.data() + at);
  return names;
}

// Whether a failed chown says the owner or group may not be given: EPERM,
// or EINVAL for one that a user namespace cannot map.
bool NotPermitted(int error) { return error == EPERM || error == EINVAL; }

// Only a privileged process may give a file away; the group alone may still
// be kept by a member of it.
IoStatus GiveOwner(int fd, uid_t owner, gid_t group) {
  if (Retrying([&] { return ::fchown(fd, owner, group); }) == 0) return kIoOk;
  if (!NotPermitted(errno)) return LastError();
  if (Retrying([&] { return ::fchown(fd, static_cast<uid_t>(-1), group); }) == 0 ||
      NotPermitted(errno)) {
    return kIoOk;
  }
  return LastError();
}

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kCapability = "security.capability";

// The permission bits of an access control list's owning-group entry, which
// the group bits of the mode show in place of the list's mask.
bool OwningGroupBits(int fd, mode_t& bits) {
  std::vector<char> value(4096);
  const ssize_t got = ::fgetxattr(fd, kAccessAcl, value.data(), value.size());
  if (got < static_cast<ssize_t>(sizeof(posix_acl_xattr_header))) return false;
  const std::size_t entries = (static_cast<std::size_t>(got) - sizeof(posix_acl_xattr_header)) /
                              sizeof(posix_acl_xattr_entry);
  for (std::size_t i = 0; i < entries; ++i) {
    posix_acl_xattr_entry entry;
    std::memcpy(&entry,
                value.data() + sizeof(posix_acl_xattr_header) + i * sizeof(posix_acl_xattr_entry),
                sizeof entry);
    if (entry.e_tag == ACL_GROUP_OBJ) {
      bits = static_cast<mode_t>((entry.e_perm & 7) << 3);
      return true;
    }
  }
  return false;
}

// The descriptor an open gave as the file, or the open's error.
IoStatus Opened(int fd, FileId& file) {
  if (fd < 0) return LastError();
  file = fd;
  return kIoOk;
}

}  // namespace

IoStatus PosixFileSystem::OpenForReading(const std::string& name, FileId& file) {
  if (NamesNoFile(name)) return StatusFromErrno(ENOENT);
  // A FIFO's open waits for a writer; a break that came just before it must
  // not be slept through.
  if (BreakRequested()) return StatusFromErrno(EINTR);
  return Opened(OpenRetrying(name, O_RDONLY), file);
}

IoStatus PosixFileSystem::OpenRegularForReading(DirectoryId directory, const std::string& name,
                                                FileId& file) {
  if (NamesNoFile(name)) return StatusFromErrno(ENOENT);
  // Non-blocking, so a FIFO at the name cannot hang the open; without access
  // times where the process may.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK;
  int fd = OpenAtRetrying(directory, name, kFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = OpenAtRetrying(directory, name, kFlags);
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

IoStatus PosixFileSystem::OpenStandardInput(FileId& file) {
  return Opened(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3), file);
}

IoStatus PosixFileSystem::OpenStandardOutput(FileId& file) {
  return Opened(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3), file);
}

IoStatus PosixFileSystem::CreateScratch(FileId& file) {
  const char* directory = std::getenv("TMPDIR");
  const std::string path = directory != nullptr && *directory != '\0' ? directory : "/tmp";
  int fd = OpenRetrying(path, O_TMPFILE | O_RDWR, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
    // Without unnamed files: a private name, taken away at once.
    std::string name = path + "/.hexmend-scratch.XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  return Opened(fd, file);
}

IoStatus PosixFileSystem::OpenDirectoryOf(const std::string& name, DirectoryId& directory,
                                          std::string& base) {
  if (NamesNoFile(name) || name.empty()) return StatusFromErrno(ENOENT);
  const int opened = OpenDirectoryOfFinalName(name, base);
  if (opened < 0) return LastError();
  directory = opened;
  return kIoOk;
}

IoStatus PosixFileSystem::CloseDirectory(DirectoryId directory) {
  if (directory == kCurrentDirectory) return kIoOk;
  return Close(directory);
}

IoStatus PosixFileSystem::OpenForUpdate(DirectoryId directory, const std::string& name,
                                        FileId& file) {
  if (NamesNoFile(name)) return StatusFromErrno(ENOENT);
  struct stat named;
  if (StatAt(directory, name, named) != 0) return LastError();
  if (!S_ISREG(named.st_mode)) return StatusFromErrno(S_ISDIR(named.st_mode) ? EISDIR : ENXIO);
  // Without access times where the process may, so a refused run leaves
  // every timestamp; no link followed, and the inode looked at is the one
  // opened, so nothing put in its place in between is opened for writing.
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK;
  int fd = OpenAtRetrying(directory, name, kFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = OpenAtRetrying(directory, name, kFlags);
  if (fd < 0) return LastError();
  struct stat st;
  if (Retrying([&] { return ::fstat(fd, &st); }) != 0) {
    CloseQuietly(fd);
    return LastError();
  }
  if (st.st_dev != named.st_dev || st.st_ino != named.st_ino || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return StatusFromErrno(ENXIO);
  }
  if (Retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    CloseQuietly(fd);
    return LastError();
  }
  file = fd;
  return kIoOk;
}

IoStatus PosixFileSystem::CreatePrivate(DirectoryId directory, const std::string& name,
                                        const FileInfo& keep, FileId& file) {
  if (NamesNoFile(name)) return StatusFromErrno(ENOENT);
  // Each retry means another process replaced the name in between; a few
  // attempts are plenty, and a bound keeps a hostile directory from looping.
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool retry = false;
    const IoStatus status = TryCreatePrivate(directory, name, keep, file, retry);
    if (!retry) return status;
  }
  return StatusFromErrno(EAGAIN);
}

IoStatus PosixFileSystem::ProbePrivate(DirectoryId directory, const std::string& name,
                                       const FileInfo& keep) {
  if (NamesNoFile(name)) return StatusFromErrno(ENOENT);
  int leftover = -1;
  bool retry = false;
  if (const int refusal = TakeWhatStandsAt(directory, name, keep, leftover, retry); refusal != 0)
    return StatusFromErrno(refusal);
  const int unremovable = leftover >= 0 ? RefusalOfRemoval(directory, name, leftover) : 0;
  if (leftover >= 0) CloseQuietly(leftover);  // and so unlocked
  if (unremovable != 0) return StatusFromErrno(unremovable);
  if (AppendOnly(directory)) return StatusFromErrno(EPERM);
  // A leftover is removed and the copy made in its place: both need a
  // directory that takes a new name.
  if (const int denied = RefusalOfNewName(directory); denied != 0) return StatusFromErrno(denied);
  return kIoOk;
}

IoStatus PosixFileSystem::ProbeExchange(DirectoryId directory, const std::string& name) {
  if (NamesNoFile(name)) return StatusFromErrno(ENOENT);
  // A file or directory that cannot be described here is left to the
  // exchange itself.
  struct stat file;
  struct stat parent;
  if (StatAt(directory, name, file) == 0 && ::fstatat(directory, "", &parent, AT_EMPTY_PATH) == 0 &&
      StickyKeeps(parent, file)) {
    return StatusFromErrno(EPERM);
  }
  return MountedAt(directory, name) ? StatusFromErrno(EBUSY) : kIoOk;
}

IoStatus PosixFileSystem::CreateExclusive(DirectoryId directory, const std::string& name,
                                          FileId& file) {
  if (NamesNoFile(name)) return StatusFromErrno(ENOENT);
  return Opened(CreateArmed(directory, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY, 0600), file);
}

IoStatus PosixFileSystem::OpenForWriting(DirectoryId directory, const std::string& name,
                                         FileId& file) {
  if (NamesNoFile(name)) return StatusFromErrno(ENOENT);
  return Opened(OpenAtRetrying(directory, name, O_WRONLY | O_NOFOLLOW), file);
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
    if (n < 0 && errno == EINTR && !BreakRequested()) continue;
    if (n < 0) {
      got = 0;
      return LastError();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return kIoOk;
}

IoStatus PosixFileSystem::ReadSome(FileId file, std::uint64_t position,
                                   std::span<std::uint8_t> into, std::size_t& got) {
  got = 0;
  if (position > static_cast<std::uint64_t>(LLONG_MAX)) return kIoOk;
  for (;;) {
    ssize_t n = ::pread(file, into.data(), into.size(), static_cast<off_t>(position));
    // A pipe has no positions; read in order.
    if (n < 0 && errno == ESPIPE) n = ::read(file, into.data(), into.size());
    if (n < 0 && errno == EINTR && !BreakRequested()) continue;
    if (n < 0) return LastError();
    got = static_cast<std::size_t>(n);
    return kIoOk;
  }
}

IoStatus PosixFileSystem::Write(FileId file, std::uint64_t position,
                                std::span<const std::uint8_t> from, std::size_t& put) {
  put = 0;
  while (put < from.size()) {
    const ssize_t n =
        ::pwrite(file, from.data() + put, from.size() - put, static_cast<off_t>(position + put));
    if (n < 0 && errno == EINTR && !BreakRequested()) continue;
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

IoStatus PosixFileSystem::WriteInOrder(FileId file, std::span<const std::uint8_t> from) {
  return posix::WriteAll(file,
                         std::string_view(reinterpret_cast<const char*>(from.data()), from.size()));
}

bool PosixFileSystem::Clone(FileId from, FileId to, std::uint64_t length) {
  if (Retrying([&] { return ::ioctl(to, FICLONE, from); }) != 0) return false;
  // A clone takes the whole file, which may have grown since it was checked:
  // the copy keeps exactly the checked size.
  struct stat st;
  if (::fstat(to, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == length) return true;
  if (Retrying([&] { return ::ftruncate(to, static_cast<off_t>(length)); }) == 0) return true;
  (void)Retrying([&] { return ::ftruncate(to, 0); });
  return false;
}

std::uint64_t PosixFileSystem::CopyRange(FileId from, FileId to, std::uint64_t position,
                                         std::uint64_t length) {
  auto in = static_cast<loff_t>(position);
  auto out = static_cast<loff_t>(position);
  const ssize_t n = Retrying(
      [&] { return ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(length), 0); });
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

IoStatus PosixFileSystem::FindData(FileId file, std::uint64_t from, std::uint64_t& start,
                                   std::uint64_t& end) {
  constexpr std::uint64_t kNone = UINT64_MAX;
  const off_t data = ::lseek(file, static_cast<off_t>(from), SEEK_DATA);
  if (data < 0) {
    start = end = errno == ENXIO ? kNone : from;
    if (errno == ENXIO) return kIoOk;
    if (errno != EINVAL && errno != EOPNOTSUPP) return LastError();
    end = kNone;  // no way to tell holes: all data
    return kIoOk;
  }
  const off_t hole = ::lseek(file, data, SEEK_HOLE);
  if (hole < 0) return LastError();
  start = static_cast<std::uint64_t>(data);
  end = static_cast<std::uint64_t>(hole);
  return kIoOk;
}

IoStatus PosixFileSystem::SetSize(FileId file, std::uint64_t size) {
  return Retrying([&] { return ::ftruncate(file, static_cast<off_t>(size)); }) == 0 ? kIoOk
                                                                                    : LastError();
}

IoStatus PosixFileSystem::Describe(FileId file, FileInfo& info) {
  struct stat st;
  if (Retrying([&] { return ::fstat(file, &st); }) != 0) return LastError();
  info = InfoFrom(st);
  return kIoOk;
}

IoStatus PosixFileSystem::DescribeName(DirectoryId directory, const std::string& name,
                                       FileInfo& info, bool& exists) {
  exists = false;
  if (NamesNoFile(name)) return kIoOk;
  struct stat st;
  if (StatAt(directory, name, st) != 0) return errno == ENOENT ? kIoOk : LastError();
  exists = true;
  info = InfoFrom(st);
  return kIoOk;
}

IoStatus PosixFileSystem::TakeAttributes(FileId file, FileId from) {
  struct stat source;
  if (Retrying([&] { return ::fstat(from, &source); }) != 0) return LastError();
  // The owner first: changing it clears set-id bits that fchmod then sets.
  if (const IoStatus status = GiveOwner(file, source.st_uid, source.st_gid); status.Failed())
    return status;
  struct stat copy;
  if (Retrying([&] { return ::fstat(file, &copy); }) != 0) return LastError();
  mode_t mode = source.st_mode & 07777;
  if (copy.st_uid != source.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (copy.st_gid != source.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  const std::vector<std::string> names = ExtendedAttributeNames(from);
  const bool hasAcl = std::find(names.begin(), names.end(), kAccessAcl) != names.end();
  // With a list, the mode's group bits are its mask; until the list itself
  // is in place they are the owning group's own bits, never more.
  if (mode_t groupBits = 0; hasAcl && OwningGroupBits(from, groupBits))
    mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | groupBits;
  // A list the directory's default gave the new file is not the target's.
  if (!hasAcl) ::fremovexattr(file, kAccessAcl);
  if (Retrying([&] { return ::fchmod(file, mode); }) != 0) return LastError();
  // Changed code keeps no capability; any other attribute is copied where the
  // process may, and one it may not copy is left off.
  for (const std::string& name : names) {
    if (name != kCapability) (void)CopyExtendedAttribute(from, file, name.c_str());
  }
  return kIoOk;
}

void PosixFileSystem::TakeInodeFlags(FileId file, FileId from) {
  constexpr int kOwnersFlags = FS_NODUMP_FL | FS_NOATIME_FL | FS_COMPR_FL | FS_NOCOW_FL;
  int flags = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &flags) != 0 || (flags & kOwnersFlags) == 0) return;
  int own = 0;
  if (::ioctl(file, FS_IOC_GETFLAGS, &own) != 0) return;
  own |= flags & kOwnersFlags;
  (void)::ioctl(file, FS_IOC_SETFLAGS, &own);
}

IoStatus PosixFileSystem::TakeOwnerAndMode(FileId file, const FileInfo& like) {
  if (const IoStatus status = GiveOwner(file, like.owner, like.group); status.Failed())
    return status;
  return Retrying([&] { return ::fchmod(file, static_cast<mode_t>(like.mode)); }) == 0
             ? kIoOk
             : LastError();
}

IoStatus PosixFileSystem::TakeNewFileMode(FileId file) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return Retrying([&] { return ::fchmod(file, 0666 & ~mask); }) == 0 ? kIoOk : LastError();
}

IoStatus PosixFileSystem::Flush(FileId file) {
  return Retrying([&] { return ::fsync(file); }) == 0 ? kIoOk : LastError();
}

void PosixFileSystem::StartFlush(FileId file, std::uint64_t position, std::uint64_t length) {
  // A hint: where it fails, the Flush after it does all the work.
  (void)::sync_file_range(file, static_cast<off64_t>(position), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

IoStatus PosixFileSystem::FlushDirectory(DirectoryId directory) {
  // A directory held as a path cannot be flushed, and a path handle is all
  // that a directory without read permission gives.
  const int flags = ::fcntl(directory, F_GETFL);
  if (flags >= 0 && (flags & O_PATH) != 0) return kIoOk;
  return Flush(directory);
}

IoStatus PosixFileSystem::Close(FileId file) {
  DisarmDiscard(file);
  // Linux frees the descriptor even when close reports EINTR, so never retry.
  if (::close(file) != 0 && errno != EINTR) return LastError();
  return kIoOk;
}

IoStatus PosixFileSystem::Remove(DirectoryId directory, const std::string& name) {
  if (NamesNoFile(name)) return StatusFromErrno(ENOENT);
  return Retrying([&] { return ::unlinkat(directory, name.c_str(), 0); }) == 0 ? kIoOk
                                                                               : LastError();
}

IoStatus PosixFileSystem::Rename(DirectoryId directory, const std::string& from,
                                 const std::string& to) {
  if (NamesNoFile(from) || NamesNoFile(to)) return StatusFromErrno(ENOENT);
  return Retrying([&] { return ::renameat(directory, from.c_str(), directory, to.c_str()); }) == 0
             ? kIoOk
             : LastError();
}

IoStatus PosixFileSystem::Exchange(DirectoryId directory, const std::string& first,
                                   const std::string& second) {
  if (NamesNoFile(first) || NamesNoFile(second)) return StatusFromErrno(ENOENT);
  const int result = Retrying([&] {
    return ::renameat2(directory, first.c_str(), directory, second.c_str(), RENAME_EXCHANGE);
  });
  if (result == 0) return kIoOk;
  // A file system without the exchange says so in one of these ways.
  if (errno == ENOSYS || errno == ENOTSUP) return StatusFromErrno(EINVAL);
  return LastError();
}

void PosixFileSystem::DiscardOnAbnormalEnd(DirectoryId directory, const std::string& name,
                                           FileId file, FileId orFile) {
  ArmDiscard(directory, name.c_str(), file, orFile);
}

}  // namespace hexmend
