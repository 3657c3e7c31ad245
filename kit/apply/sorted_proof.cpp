#include "kit/apply/sorted_proof.h"

#include <algorithm>
#include <span>

namespace hexmend::kit {
namespace {

constexpr std::size_t kHeader = 5;  // the offset's four bytes and the count

std::uint32_t OffsetAt(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}

}  // namespace

SortedProof::SortedProof(TargetView& view, RecordSink& lines, std::uint64_t size,
                         std::size_t batchBytes)
    : SizeProvedSink(size), view_(view), lines_(lines), batchBytes_(batchBytes) {
  // Reserved once, so growing never holds two copies; a record takes 7
  // bytes at least.
  held_.reserve(batchBytes_ + kHeader + 2 * kMaxRecordBytes);
  order_.reserve(batchBytes_ / 7 + 1);
}

bool SortedProof::Accept(const PatchRecord& record) {
  if (gaveUp_) return false;
  const std::uint32_t offset = record.offset;
  order_.push_back(std::uint64_t{offset} << 32 | held_.size());
  const std::uint8_t header[kHeader] = {
      static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
      static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24),
      static_cast<std::uint8_t>(record.oldBytes.size())};
  held_.insert(held_.end(), std::begin(header), std::end(header));
  held_.insert(held_.end(), record.oldBytes.begin(), record.oldBytes.end());
  held_.insert(held_.end(), record.newBytes.begin(), record.newBytes.end());
  ++records_;
  if (held_.size() >= batchBytes_) ProveBatch();
  return !gaveUp_;
}

void SortedProof::Settle(RecordsOutcome& outcome) {
  if (outcome.end == RecordsEnd::PatchEnd) ProveBatch();
}

void SortedProof::ProveBatch() {
  // In file order among records of one offset, which sorting keeps, since
  // a later record stands later in held_.
  std::sort(order_.begin(), order_.end());
  std::uint64_t end = 0;  // of the record before, in the target
  for (const std::uint64_t key : order_) {
    if (gaveUp_) break;
    const std::uint8_t* at = held_.data() + (key & 0xFFFFFFFF);
    const std::uint32_t offset = OffsetAt(at);
    const std::size_t count = at[4];
    const std::span<const std::uint8_t> old(at + kHeader, count);
    const std::span<const std::uint8_t> bytes(at + kHeader + count, count);
    gaveUp_ = offset < end || !view_.Read(offset, count, found_) || found_.size() != count ||
              !std::equal(old.begin(), old.end(), found_.begin()) || !view_.Write(offset, bytes);
    for (std::size_t i = 0; i < count; ++i) bytesChanged_ += old[i] != bytes[i] ? 1 : 0;
    end = std::max(end, std::uint64_t{offset} + count);
  }
  held_.clear();
  order_.clear();
}

}  // namespace hexmend::kit
