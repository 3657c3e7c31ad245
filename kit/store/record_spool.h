// Records read once, forward, kept compactly in the order read: in memory up
// to a block, then in the kit's unnamed scratch file, block by block, so that
// they can be given back from the last to the first without reading the
// patch again, in constant memory whatever their number.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "kit/store/scratch_file.h"
#include "patchfile/fields.h"
#include "platform/file_system.h"

namespace hexmend::kit {

// A record as the spool gives it back; its bytes last until the next one.
// Or, where `noted` is set, a note the caller kept between records: a
// position and a length of its own (comments kept elsewhere, say).
struct SpooledRecord {
  std::uint32_t offset = 0;
  std::span<const std::uint8_t> oldBytes;
  std::span<const std::uint8_t> newBytes;
  bool noted = false;
  std::uint64_t noteAt = 0;
  std::uint32_t noteLength = 0;
};

class RecordSpool {
 public:
  explicit RecordSpool(FileSystem& files);
  RecordSpool(const RecordSpool&) = delete;
  RecordSpool& operator=(const RecordSpool&) = delete;

  // False once the scratch file cannot be made or written.
  bool Add(std::uint32_t offset, std::span<const std::uint8_t> oldBytes,
           std::span<const std::uint8_t> newBytes) {
    if (used_ + EntrySize(kMaxRecordBytes) > kBlock && !WriteBlock()) return false;
    const std::size_t count = oldBytes.size();
    std::uint8_t* entry = block_.get() + used_;
    used_ += EntrySize(count);
    std::memcpy(entry, &offset, sizeof offset);
    entry[4] = static_cast<std::uint8_t>(count);
    std::memcpy(entry + kEntryHead, oldBytes.data(), count);
    std::memcpy(entry + kEntryHead + count, newBytes.data(), count);
    entry[kEntryHead + 2 * count] = static_cast<std::uint8_t>(count);
    return true;
  }

  // Keeps a note among the records, given back in its place.
  bool AddNote(std::uint64_t at, std::uint32_t length) {
    if (used_ + kNoteSize > kBlock && !WriteBlock()) return false;
    std::uint8_t* entry = block_.get() + used_;
    used_ += kNoteSize;
    entry[0] = kNoteMark;
    std::memcpy(entry + 1, &at, sizeof at);
    std::memcpy(entry + 1 + sizeof at, &length, sizeof length);
    entry[kNoteSize - 1] = kNoteMark;
    return true;
  }

  // Hands each record to `visit`, a callable taking a SpooledRecord, the last
  // first, until it returns false; false when the scratch file fails. Once:
  // the spool is spent after.
  template <typename Visit>
  bool VisitBackwards(Visit visit);

  // What failed: making, writing or reading the scratch file, or 0.
  IoStatus Failure() const { return failure_; }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  // An entry: offset, count, old bytes, new bytes, and the count again, so
  // that a block can be read from its end.
  static constexpr std::size_t kEntryHead = 4 + 1;
  static constexpr std::size_t EntrySize(std::size_t count) { return kEntryHead + 2 * count + 1; }
  // A note: the mark, its position and length, and the mark again, which no
  // record's count can be.
  static constexpr std::uint8_t kNoteMark = 0xFF;
  static constexpr std::size_t kNoteSize = 1 + 8 + 4 + 1;

  bool WriteBlock();
  // The `index`th block from the last, in memory; false when it cannot be read.
  bool LoadBlock(std::size_t index, std::span<const std::uint8_t>& bytes);
  // The record that ends at `end` in the block, and where it starts.
  bool Decode(std::span<const std::uint8_t> bytes, std::size_t& end, SpooledRecord& record);

  ScratchFile scratch_;
  // Not value-initialised: each entry is written whole before it is read.
  const std::unique_ptr<std::uint8_t[]> block_;
  std::size_t used_ = 0;                // of the block
  std::vector<std::uint64_t> written_;  // where each block starts in the scratch file
  std::uint64_t size_ = 0;              // of the scratch file
  IoStatus failure_;
};

template <typename Visit>
bool RecordSpool::VisitBackwards(Visit visit) {
  if (failure_.Failed()) return false;
  for (std::size_t index = 0; index <= written_.size(); ++index) {
    std::span<const std::uint8_t> bytes;
    if (!LoadBlock(index, bytes)) return false;
    for (std::size_t end = bytes.size(); end > 0;) {
      SpooledRecord record;
      if (!Decode(bytes, end, record)) return false;
      if (!visit(record)) return true;
    }
  }
  return true;
}

}  // namespace hexmend::kit
