#include "platform/text_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/abnormal_end.h"
#include "platform/final_name.h"
#include "platform/posix_calls.h"

namespace hexmend {
namespace {

using posix::CloseQuietly;
using posix::LastError;
using posix::OpenAtRetrying;
using posix::Retrying;
using posix::StatAt;
using posix::WriteAll;

constexpr std::size_t kBufferSize = 64 * 1024;

// A name no other file has: the kit's prefix and twelve random characters.
std::string TemporaryName() {
  static std::random_device seed;
  static std::mt19937_64 random(seed());
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".hexmend-kit.";
  for (int i = 0; i < 12; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

void ReportBrokenPipesAsErrors() { ::signal(SIGPIPE, SIG_IGN); }

IoStatus DescriptorOutput::Write(std::string_view text) {
  if (status_.Failed()) return status_;
  if (!buffered_) return status_ = WriteAll(fd_, text);
  buffer_ += text;
  if (buffer_.size() >= kBufferSize) {
    status_ = WriteAll(fd_, buffer_);
    buffer_.clear();
  }
  return status_;
}

IoStatus DescriptorOutput::Finish() {
  if (!status_.Failed() && !buffer_.empty()) status_ = WriteAll(fd_, buffer_);
  buffer_.clear();
  return status_;
}

FileOutput::~FileOutput() {
  if (fd_ >= 0 && !temporary_.empty()) {
    ::unlinkat(directory_, temporary_.c_str(), 0);
    DisarmDiscard(fd_);
  }
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
  if (directory_ >= 0) ::close(directory_);
}

bool FileOutput::IsOneOf(const std::vector<std::string>& names) const {
  for (const std::string& name : names) {
    if (name == name_) return true;
    struct stat st;
    if (existing_ && ::stat(name.c_str(), &st) == 0 && posix::InfoFrom(st).SameFileAs(*existing_))
      return true;
  }
  return false;
}

IoStatus FileOutput::Open(const std::string& name) {
  name_ = name;
  if (name == "-") {
    fd_ = STDOUT_FILENO;
    if (struct stat st; ::fstat(fd_, &st) == 0) existing_ = posix::InfoFrom(st);
    return kIoOk;
  }
  if (name.empty() || name.find('\0') != std::string::npos) return StatusFromErrno(ENOENT);
  directory_ = OpenDirectoryOfFinalName(name, base_);
  if (directory_ < 0) return LastError();
  if (base_.empty()) return StatusFromErrno(EISDIR);
  struct stat st;
  if (StatAt(directory_, base_, st) == 0) {
    existing_ = posix::InfoFrom(st);
    if (S_ISDIR(st.st_mode)) return StatusFromErrno(EISDIR);
    if (!S_ISREG(st.st_mode)) {
      // A FIFO or a device takes the text as it comes, as with "> name".
      fd_ = OpenAtRetrying(directory_, base_, O_WRONLY | O_NOFOLLOW);
      if (fd_ < 0) return LastError();
      return kIoOk;
    }
  } else if (errno != ENOENT) {
    return LastError();
  }
  return OpenTemporary();
}

IoStatus FileOutput::OpenTemporary() {
  // Each retry means the name was taken in between; a bound keeps a hostile
  // directory from looping.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = TemporaryName();
    fd_ = OpenAtRetrying(directory_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      temporary_ = name;
      ArmDiscard(directory_, temporary_.c_str(), fd_);
      buffer_.reserve(kBufferSize);
      return kIoOk;
    }
    if (errno != EEXIST) return LastError();
  }
  return StatusFromErrno(EEXIST);
}

IoStatus FileOutput::Write(std::string_view text) {
  if (fd_ < 0) return StatusFromErrno(EBADF);
  if (status_.Failed()) return status_;
  buffer_ += text;
  if (buffer_.size() >= kBufferSize) status_ = Flush();
  return status_;
}

IoStatus FileOutput::Flush() {
  const IoStatus status = WriteAll(fd_, buffer_);
  buffer_.clear();
  return status;
}

IoStatus FileOutput::Finish() {
  if (fd_ < 0) return StatusFromErrno(EBADF);
  if (!status_.Failed()) status_ = Flush();
  if (status_.Failed() || temporary_.empty()) return status_;
  return status_ = Replace();
}

// The temporary file takes the old file's place, with its attributes, once
// its text is on the disk.
IoStatus FileOutput::Replace() {
  mode_t mode = 0666;
  if (existing_) {
    // Only a privileged process may give a file away; a member may keep the group.
    if (Retrying([&] { return ::fchown(fd_, existing_->owner, existing_->group); }) != 0)
      (void)Retrying([&] { return ::fchown(fd_, static_cast<uid_t>(-1), existing_->group); });
    mode = static_cast<mode_t>(existing_->mode);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  if (Retrying([&] { return ::fchmod(fd_, mode); }) != 0) return LastError();
  if (Retrying([&] { return ::fsync(fd_); }) != 0) return LastError();
  if (Retrying([&] {
        return ::renameat(directory_, temporary_.c_str(), directory_, base_.c_str());
      }) != 0) {
    return LastError();
  }
  temporary_.clear();
  DisarmDiscard(fd_);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return LastError();
  // A directory held only as a path cannot be flushed; the rename stands.
  if (Retrying([&] { return ::fsync(directory_); }) != 0 && errno != EBADF) return LastError();
  return kIoOk;
}

}  // namespace hexmend
