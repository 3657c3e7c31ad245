#include "patchfile/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace hexmend {
namespace {

constexpr int kCarriageReturn = 13;
constexpr int kLineFeed = 10;
constexpr int kEndOfText = 26;  // Ctrl-Z

bool EndsARun(std::uint8_t byte) { return byte == kCarriageReturn || byte == kEndOfText; }

// How many of the bytes come before the first CR or Ctrl-Z. Most lines of a
// patch are short, and a plain loop over their first bytes costs less than a
// call; past those, memchr scans a machine word or more at a time.
std::size_t OrdinaryRun(const std::uint8_t* bytes, std::size_t count) {
  constexpr std::size_t kLooked = 16;
  const std::size_t looked = std::min(count, kLooked);
  for (std::size_t at = 0; at < looked; ++at) {
    if (EndsARun(bytes[at])) return at;
  }
  const auto found = [&](const void* at) {
    return at == nullptr ? count
                         : static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - bytes);
  };
  const std::size_t toLineEnd = found(std::memchr(bytes + looked, kCarriageReturn, count - looked));
  const void* textEnd = std::memchr(bytes + looked, kEndOfText, toLineEnd - looked);
  return textEnd == nullptr ? toLineEnd : found(textEnd);
}

}  // namespace

LineReader::~LineReader() {
  if (file_ != kNoFile) (void)files_.Close(file_);
}

IoStatus LineReader::Open(const std::string& name) {
  FileId file = kNoFile;
  const IoStatus status = files_.OpenForReading(name, file);
  if (status.Failed()) return status;
  Adopt(file);
  return kIoOk;
}

void LineReader::Adopt(FileId file) {
  file_ = file;
  MoveTo(0);
}

void LineReader::MoveTo(std::uint64_t position) {
  filePosition_ = position;
  head_ = tail_ = 0;
}

IoStatus LineReader::PeekBytes(std::size_t count, std::span<const std::uint8_t>& bytes) {
  count = std::min(count, buffer_.size());
  if (tail_ - head_ < count && head_ > 0) {
    // Kept in front, so a pipe's bytes are never read twice.
    std::memmove(buffer_.data(), buffer_.data() + head_, tail_ - head_);
    tail_ -= head_;
    head_ = 0;
  }
  while (tail_ - head_ < count) {
    if (file_ == kNoFile) return StatusFromErrno(EBADF);
    std::size_t got = 0;
    const IoStatus status =
        files_.ReadSome(file_, filePosition_, std::span(buffer_).subspan(tail_), got);
    if (status.Failed()) return status;
    if (got == 0) break;
    filePosition_ += got;
    tail_ += got;
  }
  bytes = std::span(buffer_).subspan(head_, tail_ - head_);
  return kIoOk;
}

IoStatus LineReader::Peek(int& byte) {
  if (head_ == tail_) {
    if (file_ == kNoFile) return StatusFromErrno(EBADF);
    std::size_t got = 0;
    // What a read gives is taken at once: a patch arriving through a pipe is
    // shown as its lines come.
    const IoStatus status = files_.ReadSome(file_, filePosition_, buffer_, got);
    if (status.Failed()) return status;
    filePosition_ += got;
    head_ = 0;
    tail_ = got;
  }
  byte = head_ == tail_ ? kEnd : buffer_[head_];
  return kIoOk;
}

IoStatus LineReader::ReadLine(ShortText& line) {
  line.Clear();
  // Most often the buffer holds the whole line, its CR and the byte after it.
  if (head_ < tail_) {
    const std::size_t room = std::min(tail_ - head_, ShortText::kCapacity);
    const std::size_t run = OrdinaryRun(&buffer_[head_], room);
    const std::size_t end = head_ + run;
    if (run < room && buffer_[end] == kCarriageReturn && end + 1 < tail_) {
      line.AppendRun(reinterpret_cast<const char*>(&buffer_[head_]), run);
      head_ = end + (buffer_[end + 1] == kLineFeed ? 2 : 1);
      return kIoOk;
    }
  }
  int byte = kEnd;
  while (!line.Full()) {
    if (const IoStatus status = Peek(byte); status.Failed()) return status;
    if (byte == kEnd) break;
    // Takes the buffered run of ordinary characters at once.
    const std::size_t room = std::min(tail_ - head_, ShortText::kCapacity - line.Length());
    const std::size_t run = OrdinaryRun(&buffer_[head_], room);
    line.AppendRun(reinterpret_cast<const char*>(&buffer_[head_]), run);
    head_ += run;
    if (run < room) break;  // at a CR or a Ctrl-Z
  }
  return SkipLineEnd();
}

// Drops the rest of the line through its CR and a LF right after it, but
// never a Ctrl-Z, which must stay to end the text.
IoStatus LineReader::SkipLineEnd() {
  int byte = kEnd;
  for (;;) {
    if (const IoStatus status = Peek(byte); status.Failed()) return status;
    if (byte == kEnd || byte == kEndOfText) return kIoOk;
    Take();
    if (byte == kCarriageReturn) break;
  }
  if (const IoStatus status = Peek(byte); status.Failed()) return status;
  if (byte == kLineFeed) Take();
  return kIoOk;
}

IoStatus LineReader::AtEnd(bool& atEnd) {
  if (head_ < tail_) {
    atEnd = buffer_[head_] == kEndOfText;
    return kIoOk;
  }
  int byte = kEnd;
  const IoStatus status = Peek(byte);
  atEnd = byte == kEnd || byte == kEndOfText;
  return status;
}

IoStatus LineReader::ReadBytes(std::uint64_t position, std::span<std::uint8_t> into,
                               std::size_t& got) {
  got = 0;
  if (file_ == kNoFile) return StatusFromErrno(EBADF);
  return files_.ReadSome(file_, position, into, got);
}

IoStatus LineReader::Describe(FileInfo& info) {
  if (file_ == kNoFile) return StatusFromErrno(EBADF);
  return files_.Describe(file_, info);
}

IoStatus LineReader::Close() {
  if (file_ == kNoFile) return StatusFromErrno(EBADF);
  return files_.Close(std::exchange(file_, kNoFile));
}

}  // namespace hexmend
