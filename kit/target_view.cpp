/*
 * Presents a file as it would stand after a series of writes, without writing to that file. Write
 * puts bytes in an ordered map, and Read fetches from the file and lays the map's bytes over the
 * result. When a write could take the map past its limit, MoveToScratch builds a full copy with
 * the held bytes in it, and later reads and writes go to that copy. Once a scratch failure is
 * recorded, Read and Write both refuse.
 */
#include "kit/target_view.h"

#include <algorithm>
#include <array>
#include <cerrno>

namespace hexmend::kit {

TargetView::~TargetView() {
  if (scratch_ != kNoFile) (void)files_.Close(scratch_);
}

bool TargetView::FailTarget(IoStatus status) {
  if (!targetFailure_.Failed()) targetFailure_ = status;
  return false;
}

bool TargetView::FailScratch(IoStatus status) {
  if (!scratchFailure_.Failed()) scratchFailure_ = status;
  return false;
}

bool TargetView::Read(std::uint64_t position, std::size_t count, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (scratchFailure_.Failed()) return false;
  if (position >= size_) return true;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - position)));
  std::size_t got = 0;
  if (scratch_ != kNoFile) {
    if (const IoStatus status = files_.Read(scratch_, position, bytes, got); status.Failed())
      return FailScratch(status);
    bytes.resize(got);
    return true;
  }
  if (const IoStatus status = files_.Read(target_, position, bytes, got); status.Failed())
    return FailTarget(status);
  bytes.resize(got);
  // The map is ordered, so this visits only held bytes inside what was read. Reading 10 bytes at
  // 100, a held byte at 104 replaces bytes[4].
  for (auto at = written_.lower_bound(position);
       at != written_.end() && at->first < position + bytes.size(); ++at) {
    bytes[static_cast<std::size_t>(at->first - position)] = at->second;
  }
  return true;
}

bool TargetView::Write(std::uint64_t position, std::span<const std::uint8_t> bytes) {
  if (scratchFailure_.Failed()) return false;
  // Counts the new bytes as if none were held already, so rewriting one held byte with 65536 in
  // the map also moves to scratch.
  if (scratch_ == kNoFile && written_.size() + bytes.size() > kHeldBytes && !MoveToScratch())
    return false;
  if (scratch_ != kNoFile) {
    std::size_t put = 0;
    if (const IoStatus status = files_.Write(scratch_, position, bytes, put); status.Failed())
      return FailScratch(status);
    // Within the copy's length only a disk that shares blocks runs out.
    return put == bytes.size() || FailScratch(StatusFromErrno(ENOSPC));
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) written_[position + i] = bytes[i];
  return true;
}

// Copies the target into a scratch file, in order, and the held bytes over it.
bool TargetView::MoveToScratch() {
  if (const IoStatus status = files_.CreateScratch(scratch_); status.Failed())
    return FailScratch(status);
  std::array<std::uint8_t, 64 * 1024> block;
  for (std::uint64_t position = 0; position < size_;) {
    std::size_t got = 0;
    if (const IoStatus status = files_.Read(target_, position, block, got); status.Failed())
      return FailTarget(status);
    // Without this, a read of nothing would leave position where it is and the loop would never
    // end.
    if (got == 0) return FailTarget(StatusFromErrno(EIO));  // the target shrank
    if (const IoStatus status = files_.WriteInOrder(scratch_, std::span(block).first(got));
        status.Failed()) {
      return FailScratch(status);
    }
    position += got;
  }
  // The held bytes must follow the whole copy, or the target's old bytes would overwrite them.
  for (const auto& [position, byte] : written_) {
    std::size_t put = 0;
    if (const IoStatus status = files_.Write(scratch_, position, std::span(&byte, 1), put);
        status.Failed()) {
      return FailScratch(status);
    }
    if (put != 1) return FailScratch(StatusFromErrno(ENOSPC));
  }
  written_.clear();
  return true;
}

}  // namespace hexmend::kit
