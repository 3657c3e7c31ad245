// The three CRC32s that end a UPS or BPS patch, and the proof of the last:
// the CRC32 of every byte before it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace hexmend::kit {

struct CrcTrailer {
  std::uint32_t source = 0;  // UPS: the input's
  std::uint32_t target = 0;  // UPS: the output's
  std::uint32_t patch = 0;
};

struct TrailerRead {
  CrcTrailer crcs;
  // The patch's own CRC32 wrong, or too few bytes for a mark and the
  // CRC32s, without the patch's name; or empty.
  std::string damage;
  IoStatus failure;  // the patch could not be read
};

// Reads the whole patch of `size` bytes, `markBytes` of them its mark.
TrailerRead ReadCrcTrailer(FileSystem& files, FileId patch, std::uint64_t size,
                           std::size_t markBytes);

// The 12 bytes that end a patch whose bytes before them are `before`: the
// two files' CRC32s and the patch's own.
std::string CrcTrailerText(const std::string& before, std::uint32_t source, std::uint32_t target);

}  // namespace hexmend::kit
