#include "platform/text_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace hexmend {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

IoStatus WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return StatusFromErrno(n < 0 ? errno : EIO);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return kIoOk;
}

}  // namespace

IoStatus DescriptorOutput::Write(std::string_view text) { return WriteAll(fd_, text); }

AtomicFileOutput::~AtomicFileOutput() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

IoStatus AtomicFileOutput::Open(const std::string& name) {
  if (name.find('\0') != std::string::npos) return StatusFromErrno(ENOENT);
  name_ = name;
  const std::size_t slash = name.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string pattern = directory + ".hexmend-kit.XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return StatusFromErrno(errno);
  fd_ = fd;
  temporary_ = pattern;
  // mkstemp makes it 0600; a patch is an ordinary file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
  buffer_.reserve(kBufferSize);
  return kIoOk;
}

IoStatus AtomicFileOutput::Write(std::string_view text) {
  if (fd_ < 0) return StatusFromErrno(EBADF);
  buffer_ += text;
  return buffer_.size() >= kBufferSize ? Flush() : kIoOk;
}

IoStatus AtomicFileOutput::Flush() {
  const IoStatus status = WriteAll(fd_, buffer_);
  buffer_.clear();
  return status;
}

IoStatus AtomicFileOutput::Commit() {
  if (fd_ < 0) return StatusFromErrno(EBADF);
  if (const IoStatus status = Flush(); status.Failed()) return status;
  if (::fsync(fd_) != 0) return StatusFromErrno(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return StatusFromErrno(errno);
  if (::rename(temporary_.c_str(), name_.c_str()) != 0) return StatusFromErrno(errno);
  temporary_.clear();
  return kIoOk;
}

}  // namespace hexmend
