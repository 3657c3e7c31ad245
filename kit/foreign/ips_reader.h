// Reads an IPS or IPS32 patch's records onto a view of ORIGINAL, in file
// order, a later record winning where two overlap.
#pragma once

#include <cstdint>
#include <string>

#include "kit/foreign/formats.h"
#include "kit/foreign/patch_bytes.h"
#include "kit/store/target_view.h"

namespace hexmend::kit {

struct IpsRead {
  // What makes the patch unreadable, without its name, or empty.
  std::string damage;
  // The result's size: ORIGINAL's, grown by records past its end, or the
  // size after the end marker. The view holds only ORIGINAL's length of it.
  std::uint64_t size = 0;
};

// `patch` stands after the mark.
IpsRead ReadIps(PatchBytes& patch, const IpsLayout& layout, TargetView& result,
                std::uint64_t originalSize);

}  // namespace hexmend::kit
