#include "kit/foreign/ips_reader.h"

#include <algorithm>
#include <array>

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

IpsRecords::IpsRecords(PatchBytes& patch, const IpsLayout& layout)
    : patch_(patch), layout_(layout), bytes_(kIpsMostBytes) {}

bool IpsRecords::Stop(const std::string& where) {
  damage_ = CutShort(patch_, where);
  return false;
}

bool IpsRecords::Next(std::uint64_t& offset, std::span<const std::uint8_t>& bytes) {
  std::array<std::uint8_t, 4> head{};
  const auto headBytes = std::span(head).first(layout_.offsetBytes);
  if (!patch_.Bytes(headBytes))
    return Stop("no " + std::string(layout_.end) + " marker ends its records");
  if (std::equal(headBytes.begin(), headBytes.end(), layout_.end.begin())) return false;
  offset = 0;
  for (const std::uint8_t byte : headBytes) offset = offset << 8 | byte;
  const auto pastTheEnd = [&] {
    return Stop("the record at " + IpsOffsetText(offset) + " ends past its end");
  };
  std::uint64_t length = 0;
  if (!patch_.BigEndian(2, length)) return pastTheEnd();
  if (length == 0) {
    // A run: a count, then the one byte written that many times.
    std::uint64_t count = 0;
    std::uint8_t value = 0;
    if (!patch_.BigEndian(2, count) || !patch_.Byte(value)) return pastTheEnd();
    length = count;
    std::fill_n(bytes_.begin(), count, value);
  } else if (!patch_.Bytes(std::span(bytes_).first(length))) {
    return pastTheEnd();
  }
  bytes = std::span(bytes_).first(length);
  return true;
}

IpsRead ReadIps(PatchBytes& patch, const IpsLayout& layout, std::uint64_t originalSize,
                const IpsWrite& write) {
  IpsRead read;
  IpsRecords records(patch, layout);
  std::uint64_t end = originalSize;
  std::uint64_t written = 0;  // past the last record's bytes
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> bytes;
  while (records.Next(offset, bytes)) {
    write(offset, bytes);
    if (offset < written) read.ascending = false;
    written = offset + bytes.size();
    end = std::max(end, written);
  }
  if (!records.Damage().empty()) return {records.Damage(), 0, false};
  read.size = end;
  read.damage = AfterTheEnd(patch, layout, read.size);
  return read;
}

IpsRead ReadIps(PatchBytes& patch, const IpsLayout& layout, TargetView& result,
                std::uint64_t originalSize) {
  // What falls past ORIGINAL's end only grows the result, which is refused.
  return ReadIps(patch, layout, originalSize,
                 [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
                   (void)result.Write(offset, bytes);
                 });
}

}  // namespace hexmend::kit
