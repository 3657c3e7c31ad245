// A foreign patch read forward through a buffer, up to a limit: the end of
// the file, or for UPS and BPS where their CRC32s start. Every read that
// comes short says why: the limit, a number too large, or a failed read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/file_system.h"

namespace hexmend::kit {

class PatchBytes {
 public:
  PatchBytes(FileSystem& files, FileId file, std::uint64_t from, std::uint64_t limit);
  PatchBytes(const PatchBytes&) = delete;
  PatchBytes& operator=(const PatchBytes&) = delete;

  enum class Stop { None, Limit, TooLarge, ReadFailed };

  // Each false where it stops short, and stays stopped.
  bool Byte(std::uint8_t& byte);
  bool Bytes(std::span<std::uint8_t> into);
  // A variable-length number of UPS and BPS: seven bits a byte, low bits
  // first, the last byte marked by its top bit, each further byte adding a
  // step so every number has one encoding.
  bool Number(std::uint64_t& value);
  // A big-endian number of `bytes` bytes, as IPS writes them.
  bool BigEndian(std::size_t bytes, std::uint64_t& value);

  std::uint64_t Position() const { return position_; }
  std::uint64_t Left() const { return limit_ - position_; }
  Stop Stopped() const { return stop_; }
  IoStatus Failure() const { return failure_; }

 private:
  static constexpr std::size_t kBuffer = 64 * 1024;
  bool Fill();
  bool StopWith(Stop stop) {
    if (stop_ == Stop::None) stop_ = stop;
    return false;
  }

  FileSystem& files_;
  const FileId file_;
  std::uint64_t position_;
  const std::uint64_t limit_;
  const std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t bufferAt_ = 0;  // the position of the buffer's first byte
  std::size_t held_ = 0;
  Stop stop_ = Stop::None;
  IoStatus failure_;
};

// The number as PatchBytes::Number reads it, after `out`.
void AppendNumber(std::string& out, std::uint64_t value);

}  // namespace hexmend::kit
