/*
 * Moves full blocks of entries to the scratch file and decodes them again from the last byte
 * backwards. WriteBlock notes where each block starts; LoadBlock uses those starts to bring blocks
 * back in reverse, and Decode steps `end` down by one entry or note at a time.
 */
#include "kit/store/record_spool.h"

#include <cerrno>

namespace hexmend::kit {

RecordSpool::RecordSpool(FileSystem& files) : scratch_(files), block_(new std::uint8_t[kBlock]) {}

bool RecordSpool::WriteBlock() {
  if (failure_.Failed()) return false;
  if ((failure_ = scratch_.WriteExact(size_, std::span(block_.get(), used_))).Failed())
    return false;
  // The start is noted before `size_` grows, and only after a successful write, so `written_`
  // lists whole blocks alone.
  written_.push_back(size_);
  size_ += used_;
  used_ = 0;
  return true;
}

// The last block is the one in memory; the others come back from the
// scratch file into its room, which it no longer needs.
bool RecordSpool::LoadBlock(std::size_t index, std::span<const std::uint8_t>& bytes) {
  if (index == 0) {
    bytes = std::span(block_.get(), used_);
    return true;
  }
  // With three blocks written, index 1 gives `at` 2, which ends at `size_`, and index 3 gives `at`
  // 0, which ends where block 1 starts.
  const std::size_t at = written_.size() - index;
  const std::uint64_t end = at + 1 < written_.size() ? written_[at + 1] : size_;
  const std::span<std::uint8_t> block(block_.get(), static_cast<std::size_t>(end - written_[at]));
  if ((failure_ = scratch_.ReadExact(written_[at], block)).Failed()) return false;
  bytes = block;
  return true;
}

bool RecordSpool::Decode(std::span<const std::uint8_t> bytes, std::size_t& end,
                         SpooledRecord& record) {
  if (bytes[end - 1] == kNoteMark && end >= kNoteSize) {
    end -= kNoteSize;
    record = {};
    record.noted = true;
    std::memcpy(&record.noteAt, bytes.data() + end + 1, sizeof record.noteAt);
    std::memcpy(&record.noteLength, bytes.data() + end + 1 + sizeof record.noteAt,
                sizeof record.noteLength);
    return true;
  }
  const std::size_t count = bytes[end - 1];
  // The count is checked before it is used to step back, since a larger entry than `end` would
  // wrap the subtraction. A count of 3 makes an entry of 5 + 6 + 1 = 12 bytes, so an `end` of 40
  // becomes 28.
  if (count == 0 || count > kMaxRecordBytes || EntrySize(count) > end) {
    failure_ = StatusFromErrno(EIO);  // the scratch file gave other bytes back
    return false;
  }
  end -= EntrySize(count);
  const std::uint8_t* entry = bytes.data() + end;
  std::memcpy(&record.offset, entry, sizeof record.offset);
  record.noted = false;
  record.oldBytes = std::span(entry + kEntryHead, count);
  record.newBytes = std::span(entry + kEntryHead + count, count);
  return true;
}

}  // namespace hexmend::kit
