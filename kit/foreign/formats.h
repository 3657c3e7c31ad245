// The foreign patch formats the kit imports and exports, told apart by their
// first bytes, and what their readers and writers share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hexmend::kit {

enum class ForeignFormat { Ips, Ips32, Ups, Bps };

// The format whose mark `start` begins with, or none.
std::optional<ForeignFormat> FormatOf(std::span<const std::uint8_t> start);
// Whether `tail`, a file's last bytes (kLongestTail of them, or all of a
// shorter file), ends as a patch of the format ends: IPS with "EOF" or
// "EOF" and a size, IPS32 with "EEOF". UPS and BPS end in CRC32s, any bytes.
inline constexpr std::size_t kLongestTail = 6;
bool EndsAsMarked(ForeignFormat format, std::span<const std::uint8_t> tail);
// "IPS", "IPS32", "UPS", "BPS".
std::string_view FormatName(ForeignFormat format);
// The longest mark, as many bytes as FormatOf needs to see.
inline constexpr std::size_t kLongestMark = 5;

// IPS and IPS32 differ only in their marks and the width of an offset.
struct IpsLayout {
  std::string_view mark;
  std::string_view end;  // the marker that ends the records
  std::size_t offsetBytes;
  // The offset whose bytes read as the end marker.
  std::uint32_t trap;
  // The last offset a record can start at.
  std::uint64_t lastOffset;
};
inline constexpr IpsLayout kIps{"PATCH", "EOF", 3, 0x454F46, 0xFFFFFF};
inline constexpr IpsLayout kIps32{"IPS32", "EEOF", 4, 0x45454F46, 0xFFFFFFFF};
// A record's most bytes, and a run's longest count.
inline constexpr std::size_t kIpsMostBytes = 0xFFFF;

inline constexpr std::string_view kUpsMark = "UPS1";
inline constexpr std::string_view kBpsMark = "BPS1";
// The three CRC32s that end a UPS or BPS patch.
inline constexpr std::size_t kCrcTrailerBytes = 12;

// An offset as the IPS layouts write it: six hexadecimal digits, or eight
// past 0xFFFFFF.
std::string IpsOffsetText(std::uint64_t offset);

}  // namespace hexmend::kit
