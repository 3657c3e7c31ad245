#include "kit/foreign/patch_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace hexmend::kit {

PatchBytes::PatchBytes(FileSystem& files, FileId file, std::uint64_t from, std::uint64_t limit)
    : files_(files),
      file_(file),
      position_(from),
      limit_(std::max(from, limit)),
      buffer_(new std::uint8_t[kBuffer]) {}

bool PatchBytes::Fill() {
  if (stop_ != Stop::None) return false;
  if (position_ >= limit_) return StopWith(Stop::Limit);
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, limit_ - position_));
  std::size_t got = 0;
  if (const IoStatus status = files_.Read(file_, position_, std::span(buffer_.get(), wanted), got);
      status.Failed() || got == 0) {
    failure_ = status.Failed() ? status : StatusFromErrno(EIO);  // the file shrank
    return StopWith(Stop::ReadFailed);
  }
  bufferAt_ = position_;
  held_ = got;
  return true;
}

bool PatchBytes::Byte(std::uint8_t& byte) {
  if (stop_ != Stop::None) return false;
  if (position_ - bufferAt_ >= held_ && !Fill()) return false;
  byte = buffer_[position_ - bufferAt_];
  ++position_;
  return true;
}

bool PatchBytes::Bytes(std::span<std::uint8_t> into) {
  for (std::size_t done = 0; done < into.size();) {
    if (stop_ != Stop::None) return false;
    if (position_ - bufferAt_ >= held_ && !Fill()) return false;
    const auto within = static_cast<std::size_t>(position_ - bufferAt_);
    const std::size_t take = std::min(into.size() - done, held_ - within);
    std::memcpy(into.data() + done, buffer_.get() + within, take);
    done += take;
    position_ += take;
  }
  return true;
}

bool PatchBytes::Number(std::uint64_t& value) {
  value = 0;
  std::uint64_t shift = 1;
  for (;;) {
    std::uint8_t byte = 0;
    if (!Byte(byte)) return false;
    const std::uint64_t part = byte & 0x7Fu;
    if (part != 0 && shift > (UINT64_MAX - value) / part) return StopWith(Stop::TooLarge);
    value += part * shift;
    if ((byte & 0x80u) != 0) return true;
    if (shift > (UINT64_MAX >> 7)) return StopWith(Stop::TooLarge);
    shift <<= 7;
    if (value > UINT64_MAX - shift) return StopWith(Stop::TooLarge);
    value += shift;
  }
}

bool PatchBytes::BigEndian(std::size_t bytes, std::uint64_t& value) {
  value = 0;
  for (std::size_t i = 0; i < bytes; ++i) {
    std::uint8_t byte = 0;
    if (!Byte(byte)) return false;
    value = value << 8 | byte;
  }
  return true;
}

void AppendNumber(std::string& out, std::uint64_t value) {
  for (;;) {
    const auto low = static_cast<char>(value & 0x7Fu);
    value >>= 7;
    if (value == 0) {
      out.push_back(static_cast<char>(low | '\x80'));
      return;
    }
    out.push_back(low);
    value -= 1;
  }
}

}  // namespace hexmend::kit
