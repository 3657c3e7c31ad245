#include "kit/foreign/crc_trailer.h"

#include <array>
#include <cerrno>
#include <vector>

#include "kit/foreign/crc32.h"
#include "kit/foreign/formats.h"

namespace hexmend::kit {
namespace {

std::uint32_t LittleEndian(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

void AppendLittleEndian(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFFu));
}

}  // namespace

TrailerRead ReadCrcTrailer(FileSystem& files, FileId patch, std::uint64_t size,
                           std::size_t markBytes) {
  TrailerRead read;
  // A mark, two sizes of a byte each and the CRC32s at the least.
  if (size < markBytes + 2 + kCrcTrailerBytes) {
    read.damage = "cut short: " + std::to_string(size) + " bytes cannot hold its sizes and CRC32s";
    return read;
  }
  Crc32 crc;
  std::vector<std::uint8_t> block(std::size_t{256} * 1024);
  std::array<std::uint8_t, kCrcTrailerBytes> trailer{};
  const std::uint64_t trailerAt = size - kCrcTrailerBytes;
  for (std::uint64_t position = 0; position < size;) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - position));
    std::size_t got = 0;
    if (const IoStatus status = files.Read(patch, position, std::span(block).first(wanted), got);
        status.Failed() || got == 0) {
      read.failure = status.Failed() ? status : StatusFromErrno(EIO);
      return read;
    }
    const std::span<const std::uint8_t> bytes = std::span(block).first(got);
    // The patch's own CRC32 covers all but its last 4 bytes.
    const std::uint64_t hashed =
        std::min<std::uint64_t>(got, std::max<std::uint64_t>(size - 4, position) - position);
    crc.Update(bytes.first(static_cast<std::size_t>(hashed)));
    for (std::uint64_t at = std::max(position, trailerAt); at < position + got; ++at)
      trailer[static_cast<std::size_t>(at - trailerAt)] =
          bytes[static_cast<std::size_t>(at - position)];
    position += got;
  }
  read.crcs = {LittleEndian(std::span(trailer).first(4)),
               LittleEndian(std::span(trailer).subspan(4, 4)),
               LittleEndian(std::span(trailer).subspan(8, 4))};
  if (crc.Value() != read.crcs.patch) {
    read.damage = "its bytes have CRC32 " + Crc32Text(crc.Value()) + ", not the " +
                  Crc32Text(read.crcs.patch) + " it gives";
  }
  return read;
}

std::string CrcTrailerText(const std::string& before, std::uint32_t source, std::uint32_t target) {
  std::string trailer;
  AppendLittleEndian(trailer, source);
  AppendLittleEndian(trailer, target);
  Crc32 crc;
  crc.Update(std::span(reinterpret_cast<const std::uint8_t*>(before.data()), before.size()));
  crc.Update(std::span(reinterpret_cast<const std::uint8_t*>(trailer.data()), trailer.size()));
  AppendLittleEndian(trailer, crc.Value());
  return trailer;
}

}  // namespace hexmend::kit
