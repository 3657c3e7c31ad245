#include "kit/store/spool.h"

#include <cerrno>
#include <vector>

namespace hexmend::kit {

Spool::~Spool() {
  if (file_ != kNoFile) (void)files_.Close(file_);
}

IoStatus Spool::Write(std::string_view text) {
  if (status_.Failed()) return status_;
  held_ += text;
  if (held_.size() < kHeld) return kIoOk;
  if (file_ == kNoFile && (status_ = files_.CreateScratch(file_)).Failed()) return status_;
  std::size_t put = 0;
  if ((status_ = files_.Write(file_, size_, BytesOf(held_), put)).Failed()) return status_;
  if (put != held_.size()) return status_ = StatusFromErrno(ENOSPC);
  size_ += put;
  held_.clear();
  return kIoOk;
}

IoStatus Spool::ReadAt(std::uint64_t at, std::size_t length, std::string& text) {
  if (at >= size_) {
    text = held_.substr(static_cast<std::size_t>(at - size_), length);
    return kIoOk;
  }
  text.assign(length, '\0');
  std::size_t got = 0;
  std::span<std::uint8_t> into(reinterpret_cast<std::uint8_t*>(text.data()), length);
  if (const IoStatus status = files_.Read(file_, at, into, got); status.Failed()) return status;
  return got == length ? kIoOk : StatusFromErrno(EIO);
}

IoStatus Spool::MoveTo(TextOutput& out) {
  if (status_.Failed()) return status_;
  std::vector<std::uint8_t> block(64 * 1024);
  for (std::uint64_t position = 0; position < size_;) {
    std::size_t got = 0;
    if (const IoStatus status = files_.Read(file_, position, block, got); status.Failed())
      return status;
    if (got == 0) return StatusFromErrno(EIO);
    if (const IoStatus status = out.Write({reinterpret_cast<const char*>(block.data()), got});
        status.Failed()) {
      return status;
    }
    position += got;
  }
  size_ = 0;
  const IoStatus status = out.Write(held_);
  held_.clear();
  return status;
}

}  // namespace hexmend::kit
