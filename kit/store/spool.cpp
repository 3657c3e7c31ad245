#include "kit/store/spool.h"

#include <algorithm>
#include <vector>

namespace hexmend::kit {

IoStatus Spool::Write(std::string_view text) {
  if (status_.Failed()) return status_;
  held_ += text;
  if (held_.size() < kHeld) return kIoOk;
  // What is held goes out in one piece, so a single Write's text never lies across the two places
  // and ReadAt can look in just one.
  if ((status_ = scratch_.WriteExact(size_, BytesOf(held_))).Failed()) return status_;
  size_ += held_.size();
  held_.clear();
  return kIoOk;
}

IoStatus Spool::ReadAt(std::uint64_t at, std::size_t length, std::string& text) {
  if (at >= size_) {
    // With 1048600 bytes in the file, position 1048610 is character 10 of the held text.
    text = held_.substr(static_cast<std::size_t>(at - size_), length);
    return kIoOk;
  }
  text.assign(length, '\0');
  return scratch_.ReadExact(at, {reinterpret_cast<std::uint8_t*>(text.data()), length});
}

IoStatus Spool::MoveTo(TextOutput& out) {
  if (status_.Failed()) return status_;
  std::vector<std::uint8_t> block(std::size_t{64} * 1024);
  for (std::uint64_t position = 0; position < size_;) {
    const auto got =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size_ - position));
    if (const IoStatus status = scratch_.ReadExact(position, std::span(block).first(got));
        status.Failed()) {
      return status;
    }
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
