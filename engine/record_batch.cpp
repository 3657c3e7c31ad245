#include "engine/record_batch.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "patchfile/fields.h"
#include "patchfile/short_text.h"

namespace hexmend {
namespace {

constexpr std::size_t kKeySize = sizeof(std::uint64_t);

std::size_t RoundUpToKeys(std::size_t bytes) {
  return (bytes + kKeySize - 1) / kKeySize * kKeySize;
}

// Sorts by offset in two steps that cost far less than comparison sorting a
// large batch: the keys are moved, in place, into buckets of a slice of the
// offsets' range each (American flag sort), then each small bucket is sorted.
void SortByOffset(std::span<std::uint64_t> keys) {
  constexpr std::size_t kBuckets = 2048;
  if (keys.size() < 4 * kBuckets) return std::sort(keys.begin(), keys.end());
  const auto [low, high] = std::minmax_element(keys.begin(), keys.end());
  const std::uint64_t base = *low >> 32;
  unsigned shift = 0;
  while (((*high >> 32) - base) >> shift >= kBuckets) ++shift;
  const auto bucketOf = [base, shift](std::uint64_t key) {
    return static_cast<std::size_t>(((key >> 32) - base) >> shift);
  };
  std::array<std::size_t, kBuckets + 1> ends{};
  for (const std::uint64_t key : keys) ++ends[bucketOf(key) + 1];
  for (std::size_t b = 0; b < kBuckets; ++b) ends[b + 1] += ends[b];
  std::array<std::size_t, kBuckets> next;
  std::copy(ends.begin(), ends.end() - 1, next.begin());
  for (std::size_t b = 0; b < kBuckets; ++b) {
    while (next[b] < ends[b + 1]) {
      std::uint64_t key = keys[next[b]];
      // Carries each key to its bucket, taking the one it displaces on.
      for (std::size_t home = bucketOf(key); home != b; home = bucketOf(key))
        std::swap(key, keys[next[home]++]);
      keys[next[b]++] = key;
    }
  }
  for (std::size_t b = 0; b < kBuckets; ++b)
    std::sort(keys.begin() + static_cast<std::ptrdiff_t>(ends[b]),
              keys.begin() + static_cast<std::ptrdiff_t>(ends[b + 1]));
}

}  // namespace

RecordBatch::RecordBatch(BatchLimits limits)
    : capacity_(RoundUpToKeys(std::max<std::size_t>(
          limits.bytes,
          kRecordHead + 2 * kMaxRecordBytes + kKeySize + kCommentHead + ShortText::kCapacity))),
      recordLimit_(std::max<std::size_t>(limits.records, 1)),
      bytes_(new std::uint8_t[capacity_]) {}

bool RecordBatch::HasRoom() const {
  return keys_ < recordLimit_ && Free() >= RecordEntrySize(kMaxRecordBytes) + kKeySize +
                                               kCommentHead + ShortText::kCapacity;
}

bool RecordBatch::FitsComment(std::string_view text) const {
  return Free() >= kCommentHead + std::min(text.size(), ShortText::kCapacity);
}

std::uint64_t* RecordBatch::KeysBegin() const {
  return reinterpret_cast<std::uint64_t*>(bytes_.get() + capacity_) - keys_;
}

std::uint32_t RecordBatch::HoldRecord(std::uint32_t offset, int line,
                                      std::span<const std::uint8_t> old) {
  const auto entry = static_cast<std::uint32_t>(used_);
  std::uint8_t* at = bytes_.get() + used_;
  at[0] = static_cast<std::uint8_t>(old.size());
  std::memcpy(at + 1, &offset, sizeof offset);
  std::memcpy(at + 5, &line, sizeof line);
  std::memcpy(at + kRecordHead, old.data(), old.size());
  std::memcpy(at + kRecordHead + old.size(), old.data(), old.size());
  used_ += RecordEntrySize(old.size());
  ++keys_;
  *KeysBegin() = (std::uint64_t{offset} << 32) | entry;
  return entry;
}

void RecordBatch::SetNewBytes(std::uint32_t entry, std::span<const std::uint8_t> bytes) {
  std::memcpy(bytes_.get() + entry + kRecordHead + bytes.size(), bytes.data(), bytes.size());
}

void RecordBatch::HoldComment(std::string_view text) {
  const std::size_t length = std::min(text.size(), ShortText::kCapacity);
  bytes_[used_] = kCommentTag;
  bytes_[used_ + 1] = static_cast<std::uint8_t>(length);
  std::memcpy(bytes_.get() + used_ + kCommentHead, text.data(), length);
  used_ += kCommentHead + length;
  ++comments_;
}

void RecordBatch::Clear() {
  used_ = 0;
  keys_ = 0;
  comments_ = 0;
}

std::span<std::uint64_t> RecordBatch::SortedKeys() {
  const std::span<std::uint64_t> keys(KeysBegin(), keys_);
  // The keys stand newest first, so a patch sorted by offset, as make writes
  // it, holds them in reverse: checking costs far less than sorting.
  if (std::is_sorted(keys.rbegin(), keys.rend())) {
    std::reverse(keys.begin(), keys.end());
  } else if (!std::is_sorted(keys.begin(), keys.end())) {
    SortByOffset(keys);
  }
  return keys;
}

HeldRecord RecordBatch::Record(std::uint64_t key) {
  HeldRecord record;
  record.entry = EntryOf(key);
  std::uint8_t* at = bytes_.get() + record.entry;
  const std::size_t count = at[0];
  std::memcpy(&record.offset, at + 1, sizeof record.offset);
  std::memcpy(&record.line, at + 5, sizeof record.line);
  record.oldBytes = std::span<const std::uint8_t>(at + kRecordHead, count);
  record.newBytes = std::span<std::uint8_t>(at + kRecordHead + count, count);
  return record;
}

}  // namespace hexmend
