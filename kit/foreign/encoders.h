// The writers of the foreign formats, from the bytes a hexmend patch covers:
// IPS's records of changed bytes, UPS's XOR hunks, BPS's reads from the
// source and the patch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/foreign/changed_bytes.h"
#include "kit/foreign/formats.h"

namespace hexmend::kit {

// A byte's value before the patch where the records do not give it: from
// ORIGINAL where it is given, else none.
using ValueBefore = std::function<std::optional<std::uint8_t>(std::uint64_t offset)>;

struct IpsEncoded {
  std::string bytes;
  // Why the patch cannot be written in the layout, or empty.
  std::string problem;
  // The problem is a byte only ORIGINAL can give.
  bool needsOriginal = false;
};

// Runs of changed bytes in ascending order, joined across short gaps of
// bytes the records or ORIGINAL give where that is smaller, runs of one value as a run
// record, split at 65535 bytes; never a record at the offset that reads as
// the end marker.
IpsEncoded EncodeIps(const std::vector<CoveredByte>& covered, const IpsLayout& layout,
                     const ValueBefore& valueBefore);

// The CRC32s of the file before and after.
struct FileCrcs {
  std::uint32_t before = 0;
  std::uint32_t after = 0;
};

std::string EncodeUps(const std::vector<CoveredByte>& covered, std::uint64_t size, FileCrcs crcs);
// SourceRead for unchanged spans, TargetRead for changed bytes.
std::string EncodeBps(const std::vector<CoveredByte>& covered, std::uint64_t size, FileCrcs crcs);

}  // namespace hexmend::kit
