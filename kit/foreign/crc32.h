// The common CRC-32 (zlib's, gzip's, PNG's) that UPS and BPS patches carry,
// kept up as the bytes go by.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>

namespace hexmend::kit {

class Crc32 {
 public:
  void Update(std::span<const std::uint8_t> bytes) {
    value_ = crc32_z(value_, bytes.data(), bytes.size());
  }
  std::uint32_t Value() const { return static_cast<std::uint32_t>(value_); }

 private:
  uLong value_ = 0;  // the CRC32 of no bytes
};

// "1A2B3C4D", as the sites that list patches give a CRC32.
std::string Crc32Text(std::uint32_t crc);

}  // namespace hexmend::kit
