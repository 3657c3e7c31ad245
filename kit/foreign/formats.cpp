#include "kit/foreign/formats.h"

#include <cstdio>

#include "kit/foreign/crc32.h"

namespace hexmend::kit {

std::optional<ForeignFormat> FormatOf(std::span<const std::uint8_t> start) {
  const std::string_view text(reinterpret_cast<const char*>(start.data()), start.size());
  // "IPS32" first: no other mark begins it, but it says more than "PATCH".
  if (text.starts_with(kIps32.mark)) return ForeignFormat::Ips32;
  if (text.starts_with(kIps.mark)) return ForeignFormat::Ips;
  if (text.starts_with(kUpsMark)) return ForeignFormat::Ups;
  if (text.starts_with(kBpsMark)) return ForeignFormat::Bps;
  return std::nullopt;
}

bool EndsAsMarked(ForeignFormat format, std::span<const std::uint8_t> tail) {
  const std::string_view text(reinterpret_cast<const char*>(tail.data()), tail.size());
  switch (format) {
    case ForeignFormat::Ips:
      return text.ends_with(kIps.end) ||
             (text.size() >= 6 && text.substr(text.size() - 6, 3) == kIps.end);
    case ForeignFormat::Ips32: return text.ends_with(kIps32.end);
    default: return true;
  }
}

std::string_view FormatName(ForeignFormat format) {
  switch (format) {
    case ForeignFormat::Ips: return "IPS";
    case ForeignFormat::Ips32: return "IPS32";
    case ForeignFormat::Ups: return "UPS";
    case ForeignFormat::Bps: return "BPS";
  }
  return "IPS";
}

std::string IpsOffsetText(std::uint64_t offset) {
  char text[24];
  std::snprintf(text, sizeof text, offset > 0xFFFFFF ? "%08llX" : "%06llX",
                static_cast<unsigned long long>(offset));
  return text;
}

std::string Crc32Text(std::uint32_t crc) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", crc);
  return text;
}

}  // namespace hexmend::kit
