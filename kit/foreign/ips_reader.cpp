#include "kit/foreign/ips_reader.h"

#include <algorithm>
#include <array>
#include <vector>

namespace hexmend::kit {
namespace {

std::string CutShort(const PatchBytes& patch, const std::string& where) {
  if (patch.Stopped() == PatchBytes::Stop::ReadFailed) return "cannot be read to the end";
  return "cut short: " + where;
}

// What follows the end marker: nothing, or in IPS a 3-byte size to cut or
// grow the result to. Anything else is a record the marker's bytes began.
std::string AfterTheEnd(PatchBytes& patch, const IpsLayout& layout, std::uint64_t& size) {
  const std::uint64_t left = patch.Left();
  if (left == 0) return {};
  if (left == 3 && layout.offsetBytes == 3) {
    if (!patch.BigEndian(3, size)) return CutShort(patch, "its size after EOF");
    return {};
  }
  return std::to_string(left) + " bytes follow its " + std::string(layout.end) +
         " marker: a record at " + IpsOffsetText(layout.trap) + " cannot be told from the end";
}

}  // namespace

IpsRead ReadIps(PatchBytes& patch, const IpsLayout& layout, TargetView& result,
                std::uint64_t originalSize) {
  IpsRead read;
  std::uint64_t end = originalSize;
  std::vector<std::uint8_t> bytes(kIpsMostBytes);
  std::array<std::uint8_t, 4> head{};
  const auto headBytes = std::span(head).first(layout.offsetBytes);
  for (;;) {
    if (!patch.Bytes(headBytes))
      return {CutShort(patch, "no " + std::string(layout.end) + " marker ends its records"), 0};
    if (std::equal(headBytes.begin(), headBytes.end(), layout.end.begin())) break;
    std::uint64_t offset = 0;
    for (const std::uint8_t byte : headBytes) offset = offset << 8 | byte;
    const std::string where = "the record at " + IpsOffsetText(offset) + " ends past its end";
    std::uint64_t length = 0;
    if (!patch.BigEndian(2, length)) return {CutShort(patch, where), 0};
    if (length == 0) {
      // A run: a count, then the one byte written that many times.
      std::uint64_t count = 0;
      std::uint8_t value = 0;
      if (!patch.BigEndian(2, count) || !patch.Byte(value)) return {CutShort(patch, where), 0};
      length = count;
      std::fill_n(bytes.begin(), count, value);
    } else if (!patch.Bytes(std::span(bytes).first(length))) {
      return {CutShort(patch, where), 0};
    }
    // What falls past ORIGINAL's end only grows the result, which is refused.
    (void)result.Write(offset, std::span(bytes).first(length));
    end = std::max(end, offset + length);
  }
  read.size = end;
  read.damage = AfterTheEnd(patch, layout, read.size);
  return read;
}

}  // namespace hexmend::kit
