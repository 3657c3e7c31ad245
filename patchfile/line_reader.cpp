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

// How many of the bytes come before the first CR or Ctrl-Z: memchr scans a
// machine word or more at a time, where a loop takes a byte.
std::size_t OrdinaryRun(const std::uint8_t* bytes, std::size_t count) {
  const void* lineEnd = std::memchr(bytes, kCarriageReturn, count);
  const std::size_t toLineEnd =
      lineEnd == nullptr
          ? count
          : static_cast<std::size_t>(static_cast<const std::uint8_t*>(lineEnd) - bytes);
  const void* textEnd = std::memchr(bytes, kEndOfText, toLineEnd);
  return textEnd == nullptr
             ? toLineEnd
             : static_cast<std::size_t>(static_cast<const std::uint8_t*>(textEnd) - bytes);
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
