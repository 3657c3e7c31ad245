// Builds IPS, IPS32, UPS and BPS patches byte by byte from the formats'
// layouts, for the tests of import and export; the CRC32 is zlib's.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace hexmend::testing {

// Bytes that step by 7, so that no short run of them repeats.
inline std::string SteppedBytes(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>(i * 7 + 3);
  return bytes;
}

inline std::uint32_t Crc32Of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

inline std::string Crc32Hex(std::string_view bytes) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", Crc32Of(bytes));
  return text;
}

inline std::string BigEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

inline std::string LittleEndian32(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// IPS records: a literal, or a run of `count` bytes of one value. IPS32's
// offsets take 4 bytes.
inline std::string IpsRecord(std::uint64_t offset, std::string_view bytes, int offsetBytes = 3) {
  return BigEndian(offset, offsetBytes) + BigEndian(bytes.size(), 2) + std::string(bytes);
}
inline std::string IpsRun(std::uint64_t offset, std::uint16_t count, char value,
                          int offsetBytes = 3) {
  return BigEndian(offset, offsetBytes) + BigEndian(0, 2) + BigEndian(count, 2) + value;
}
inline std::string Ips(const std::string& records) { return "PATCH" + records + "EOF"; }
inline std::string Ips32(const std::string& records) { return "IPS32" + records + "EEOF"; }

// A number of UPS and BPS, as the layouts give its encoding.
inline std::string Number(std::uint64_t value) {
  std::string out;
  for (;;) {
    const auto x = static_cast<char>(value & 0x7F);
    value >>= 7;
    if (value == 0) return out + static_cast<char>(x | 0x80);
    out += x;
    value -= 1;
  }
}

// The patch's bytes with the CRC32s of the files and of the patch after.
inline std::string WithCrcs(std::string patch, std::uint32_t source, std::uint32_t target) {
  patch += LittleEndian32(source) + LittleEndian32(target);
  return patch + LittleEndian32(Crc32Of(patch));
}

// A UPS hunk: bytes to skip, then XOR bytes, ended by the 00 byte.
inline std::string UpsHunk(std::uint64_t skip, std::string_view xors) {
  return Number(skip) + std::string(xors) + '\0';
}
inline std::string Ups(std::uint64_t inputSize, std::uint64_t outputSize, const std::string& hunks,
                       std::uint32_t inputCrc, std::uint32_t outputCrc) {
  return WithCrcs("UPS1" + Number(inputSize) + Number(outputSize) + hunks, inputCrc, outputCrc);
}

// BPS actions: 0 SourceRead, 1 TargetRead (its bytes after), 2 SourceCopy,
// 3 TargetCopy (a relative offset after).
inline std::string BpsAction(int action, std::uint64_t length) {
  return Number((length - 1) << 2 | static_cast<std::uint64_t>(action));
}
inline std::string BpsMove(std::int64_t delta) {
  const std::uint64_t magnitude = static_cast<std::uint64_t>(delta < 0 ? -delta : delta);
  return Number(magnitude << 1 | (delta < 0 ? 1 : 0));
}
inline std::string Bps(std::uint64_t sourceSize, std::uint64_t targetSize,
                       const std::string& actions, std::uint32_t sourceCrc, std::uint32_t targetCrc,
                       std::string_view metadata = {}) {
  return WithCrcs("BPS1" + Number(sourceSize) + Number(targetSize) + Number(metadata.size()) +
                      std::string(metadata) + actions,
                  sourceCrc, targetCrc);
}

}  // namespace hexmend::testing
