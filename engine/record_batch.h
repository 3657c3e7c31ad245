// The records and comment lines read but not yet applied, in one buffer of a
// fixed size: entries in file order from its front, a sort key for each
// record from its back. Nothing here reads or writes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace hexmend {

struct BatchLimits {
  std::size_t bytes = std::size_t{2} << 20;  // the records' and the comments' room
  std::size_t records = 100000;
};

// A held record: where its entry stands in the batch, which is its place in
// file order among the batch's records and comments.
struct HeldRecord {
  std::uint32_t entry = 0;
  std::uint32_t offset = 0;
  int line = 0;  // of its "OLD:" line
  std::span<const std::uint8_t> oldBytes;
  std::span<std::uint8_t> newBytes;
};

class RecordBatch {
 public:
  explicit RecordBatch(BatchLimits limits);

  bool HoldsRecords() const { return keys_ > 0; }
  // Whether one more record of any size fits, and a comment after it.
  bool HasRoom() const;
  bool FitsComment(std::string_view text) const;

  // Holds a record whose new bytes are, until set, its old ones: a record
  // cut short after its "OLD:" line is still proved, and changes nothing.
  std::uint32_t HoldRecord(std::uint32_t offset, int line, std::span<const std::uint8_t> old);
  void SetNewBytes(std::uint32_t entry, std::span<const std::uint8_t> bytes);
  void HoldComment(std::string_view text);
  void Clear();

  // The records' keys, sorted by offset and, at one offset, in file order.
  std::span<std::uint64_t> SortedKeys();
  HeldRecord Record(std::uint64_t key);
  // The record's end in the copy, from its key.
  std::uint64_t EndOf(std::uint64_t key) const {
    return std::uint64_t{OffsetOf(key)} + bytes_[EntryOf(key)];
  }
  static std::uint32_t EntryOf(std::uint64_t key) { return static_cast<std::uint32_t>(key); }
  static std::uint32_t OffsetOf(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }

  // Calls `show` with the text of every comment held before `entry`, in file
  // order, while it returns true.
  template <typename Show>
  void ForEachCommentBefore(std::uint32_t entry, Show show) const;

 private:
  std::size_t Free() const { return capacity_ - used_ - keys_ * sizeof(std::uint64_t); }
  std::uint64_t* KeysBegin() const;
  static std::size_t RecordEntrySize(std::size_t count) { return kRecordHead + 2 * count; }

  // An entry's first byte: 0 for a comment, else the record's byte count.
  static constexpr std::uint8_t kCommentTag = 0;
  // Tag, offset and line, then the old and the new bytes.
  static constexpr std::size_t kRecordHead = 1 + 4 + 4;
  // Tag and length, then the text.
  static constexpr std::size_t kCommentHead = 2;

  std::size_t capacity_;
  std::size_t recordLimit_;
  // Not value-initialised: only the bytes written are ever touched, so a
  // small patch costs a page or two of memory, not the whole budget.
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t used_ = 0;
  std::size_t keys_ = 0;
  std::size_t comments_ = 0;
};

template <typename Show>
void RecordBatch::ForEachCommentBefore(std::uint32_t entry, Show show) const {
  if (comments_ == 0) return;
  std::size_t at = 0;
  while (at < used_ && at < entry) {
    const std::uint8_t tag = bytes_[at];
    if (tag != kCommentTag) {
      at += RecordEntrySize(tag);
      continue;
    }
    const std::size_t length = bytes_[at + 1];
    const auto* text = reinterpret_cast<const char*>(&bytes_[at + kCommentHead]);
    if (!show(std::string_view(text, length))) return;
    at += kCommentHead + length;
  }
}

}  // namespace hexmend
