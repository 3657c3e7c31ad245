#include "kit/foreign/changed_bytes.h"

#include <algorithm>

namespace hexmend::kit {

void ByteLog::Add(std::uint32_t offset, std::span<const std::uint8_t> oldBytes,
                  std::span<const std::uint8_t> newBytes) {
  for (std::size_t i = 0; i < oldBytes.size(); ++i) {
    const auto at = static_cast<std::uint32_t>(offset + i);
    if (!entries_.empty() && entries_.back().offset >= at) ascending_ = false;
    entries_.push_back({at, oldBytes[i], newBytes[i]});
  }
}

std::vector<CoveredByte> ByteLog::Settle() {
  if (ascending_) return std::move(entries_);
  // Stable: of the entries at one offset, the first record's comes first.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const CoveredByte& a, const CoveredByte& b) { return a.offset < b.offset; });
  std::size_t kept = 0;
  for (const CoveredByte& entry : entries_) {
    if (kept > 0 && entries_[kept - 1].offset == entry.offset) {
      if (entries_[kept - 1].after != entry.before && !contradiction_)
        contradiction_ = entry.offset;
      entries_[kept - 1].after = entry.after;
    } else {
      entries_[kept++] = entry;
    }
  }
  entries_.resize(kept);
  return std::move(entries_);
}

const CoveredByte* CoveredAt(const std::vector<CoveredByte>& covered, std::uint64_t offset) {
  const auto found =
      std::lower_bound(covered.begin(), covered.end(), offset,
                       [](const CoveredByte& byte, std::uint64_t at) { return byte.offset < at; });
  return found != covered.end() && found->offset == offset ? &*found : nullptr;
}

}  // namespace hexmend::kit
