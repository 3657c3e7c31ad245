#include "platform/text_output.h"

#include <cerrno>
#include <random>
#include <utility>

#include "platform/posix_calls.h"

namespace hexmend {
namespace {

constexpr std::size_t kBufferSize = std::size_t{64} * 1024;
constexpr std::uint64_t kFlushStep = 8 << 20;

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

IoStatus DescriptorOutput::Write(std::string_view text) {
  if (status_.Failed()) return status_;
  if (!buffered_) return status_ = posix::WriteAll(fd_, text);
  buffer_ += text;
  if (buffer_.size() >= kBufferSize) {
    status_ = posix::WriteAll(fd_, buffer_);
    buffer_.clear();
  }
  return status_;
}

IoStatus DescriptorOutput::Finish() {
  if (!status_.Failed() && !buffer_.empty()) status_ = posix::WriteAll(fd_, buffer_);
  buffer_.clear();
  return status_;
}

FileOutput::~FileOutput() {
  // A temporary file that cannot be removed stays armed, for the process's
  // end to remove.
  const bool keepArmed = !temporary_.empty() && files_.Remove(directory_, temporary_).Failed();
  if (file_ != kNoFile && !keepArmed) (void)files_.Close(file_);
  if (directory_ != kNoDirectory) (void)files_.CloseDirectory(directory_);
}

bool FileOutput::IsOneOf(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name == name_) return true;
    if (!existing_) continue;
    DirectoryId directory = kNoDirectory;
    std::string base;
    if (files_.OpenDirectoryOf(name, directory, base).Failed()) continue;
    FileInfo info;
    bool exists = false;
    const bool same = !files_.DescribeName(directory, base, info, exists).Failed() && exists &&
                      info.SameFileAs(*existing_);
    (void)files_.CloseDirectory(directory);
    if (same) return true;
  }
  return false;
}

IoStatus FileOutput::Find(const std::string& name) {
  name_ = name;
  if (name == "-") {
    if (const IoStatus status = files_.OpenStandardOutput(file_); status.Failed()) return status;
    if (FileInfo info; !files_.Describe(file_, info).Failed()) existing_ = info;
    return kIoOk;
  }
  if (const IoStatus status = files_.OpenDirectoryOf(name, directory_, base_); status.Failed())
    return status;
  if (base_.empty()) return StatusFromErrno(EISDIR);
  FileInfo info;
  bool exists = false;
  if (const IoStatus status = files_.DescribeName(directory_, base_, info, exists);
      status.Failed()) {
    return status;
  }
  if (exists) {
    existing_ = info;
    if (info.kind == FileKind::Directory) return StatusFromErrno(EISDIR);
  }
  return kIoOk;
}

IoStatus FileOutput::Open() {
  if (name_ == "-") return kIoOk;
  // A FIFO or a device takes the text as it comes, as with "> name".
  if (existing_ && !existing_->Regular()) return files_.OpenForWriting(directory_, base_, file_);
  return OpenTemporary();
}

IoStatus FileOutput::OpenTemporary() {
  // Each retry means the name was taken in between; a bound keeps a hostile
  // directory from looping.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = TemporaryName();
    const IoStatus status = files_.CreateExclusive(directory_, name, file_);
    if (!status.Failed()) {
      temporary_ = name;
      buffer_.reserve(kBufferSize);
      return kIoOk;
    }
    if (status != StatusFromErrno(EEXIST)) return status;
  }
  return StatusFromErrno(EEXIST);
}

IoStatus FileOutput::Write(std::string_view text) {
  if (file_ == kNoFile) return StatusFromErrno(EBADF);
  if (status_.Failed()) return status_;
  // A whole buffer's worth goes out as it is, without a copy.
  if (buffer_.empty() && text.size() >= kBufferSize) return status_ = WriteOut(text);
  buffer_ += text;
  if (writeThrough_ || buffer_.size() >= kBufferSize) status_ = WriteBuffer();
  return status_;
}

IoStatus FileOutput::WriteBuffer() {
  const IoStatus status = WriteOut(buffer_);
  buffer_.clear();
  return status;
}

// A temporary file's text starts for the disk every few MiB, while more is
// made: the flush before the rename then waits for little.
IoStatus FileOutput::WriteOut(std::string_view text) {
  const IoStatus status = files_.WriteInOrder(file_, BytesOf(text));
  if (status.Failed() || temporary_.empty()) return status;
  written_ += text.size();
  if (written_ - flushStarted_ >= kFlushStep) {
    files_.StartFlush(file_, flushStarted_, written_ - flushStarted_);
    flushStarted_ = written_;
  }
  return status;
}

IoStatus FileOutput::Finish() {
  if (file_ == kNoFile) return StatusFromErrno(EBADF);
  if (!status_.Failed()) status_ = WriteBuffer();
  if (status_.Failed() || temporary_.empty()) return status_;
  return status_ = Replace();
}

// The temporary file takes the old file's place, with its attributes, once
// its text is on the disk. From the rename on, the new text stands: what
// fails after it is a warning.
IoStatus FileOutput::Replace() {
  const IoStatus given =
      existing_ ? files_.TakeOwnerAndMode(file_, *existing_) : files_.TakeNewFileMode(file_);
  if (given.Failed()) return given;
  if (const IoStatus status = files_.Flush(file_); status.Failed()) return status;
  if (const IoStatus status = files_.Rename(directory_, temporary_, base_); status.Failed())
    return status;
  temporary_.clear();
  if (const IoStatus status = files_.Close(std::exchange(file_, kNoFile)); status.Failed()) {
    warning_ = "closing it failed: " + MessageOf(status);
  } else if (const IoStatus flushed = files_.FlushDirectory(directory_); flushed.Failed()) {
    warning_ = "flushing its directory failed: " + MessageOf(flushed);
  }
  return kIoOk;
}

}  // namespace hexmend
