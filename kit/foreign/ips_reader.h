// Reads an IPS or IPS32 patch's records onto a view of ORIGINAL, in file
// order, a later record winning where two overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kit/foreign/formats.h"
#include "kit/foreign/patch_bytes.h"
#include "kit/store/target_view.h"

namespace hexmend::kit {

// The records one by one, `patch` standing after the mark.
class IpsRecords {
 public:
  IpsRecords(PatchBytes& patch, const IpsLayout& layout);

  // The next record's offset and bytes, valid until the next call; false at
  // the end marker, or where the patch is damaged, which Damage() says.
  bool Next(std::uint64_t& offset, std::span<const std::uint8_t>& bytes);
  // What makes the patch unreadable, without its name, or empty.
  const std::string& Damage() const { return damage_; }

 private:
  bool Stop(const std::string& where);

  PatchBytes& patch_;
  const IpsLayout& layout_;
  std::vector<std::uint8_t> bytes_;
  std::string damage_;
};

struct IpsRead {
  // What makes the patch unreadable, without its name, or empty.
  std::string damage;
  // The result's size: ORIGINAL's, grown by records past its end, or the
  // size after the end marker. The view holds only ORIGINAL's length of it.
  std::uint64_t size = 0;
  // Each record after the one before, none overlapping: the result can be
  // read off the records in file order.
  bool ascending = true;
};

using IpsWrite = std::function<void(std::uint64_t offset, std::span<const std::uint8_t> bytes)>;

// `patch` stands after the mark; each record goes to `write`.
IpsRead ReadIps(PatchBytes& patch, const IpsLayout& layout, std::uint64_t originalSize,
                const IpsWrite& write);
// The records onto `result`.
IpsRead ReadIps(PatchBytes& patch, const IpsLayout& layout, TargetView& result,
                std::uint64_t originalSize);

}  // namespace hexmend::kit
