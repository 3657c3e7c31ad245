// The target as records would leave it, without writing to it: its bytes,
// read through its own handle, under the bytes the records wrote. Those are
// held in memory up to a fixed number; past it, the view moves into an
// unnamed scratch copy of the target, so memory stays bounded whatever the
// patch.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/file_system.h"

namespace hexmend::kit {

class TargetView {
 public:
  TargetView(FileSystem& files, FileId target, std::uint64_t size)
      : files_(files), target_(target), size_(size) {}
  ~TargetView();
  TargetView(const TargetView&) = delete;
  TargetView& operator=(const TargetView&) = delete;

  // The bytes at [position, position + count), fewer past the end; false
  // when the target or the scratch copy cannot be read.
  bool Read(std::uint64_t position, std::size_t count, std::vector<std::uint8_t>& bytes);
  // False when the scratch copy cannot be made or written.
  bool Write(std::uint64_t position, std::span<const std::uint8_t> bytes);
  // The first failure of reading the target, or 0.
  IoStatus TargetFailure() const { return targetFailure_; }
  // The first failure of making, writing or reading the scratch copy, or 0.
  IoStatus ScratchFailure() const { return scratchFailure_; }

 private:
  // Bytes written and held in memory before the view moves to a scratch copy.
  static constexpr std::size_t kHeldBytes = 1 << 16;

  bool MoveToScratch();
  bool FailTarget(IoStatus status);
  bool FailScratch(IoStatus status);

  FileSystem& files_;
  const FileId target_;
  const std::uint64_t size_;
  std::map<std::uint64_t, std::uint8_t> written_;
  FileId scratch_ = kNoFile;
  IoStatus targetFailure_;
  IoStatus scratchFailure_;
};

}  // namespace hexmend::kit
