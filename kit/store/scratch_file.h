// The kit's unnamed scratch file, in TMPDIR: made when first written,
// closed with its owner. Its reads and writes are exact: a short write is
// a full disk, a short read a file that gave other bytes back.
#pragma once

#include <cstdint>
#include <span>

#include "platform/file_system.h"

namespace hexmend::kit {

class ScratchFile {
 public:
  explicit ScratchFile(FileSystem& files) : files_(files) {}
  ~ScratchFile() {
    if (file_ != kNoFile) (void)files_.Close(file_);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Makes the file where it is not made yet.
  IoStatus Make() {
    if (file_ != kNoFile) return kIoOk;
    return files_.CreateScratch(file_);
  }
  // All of `bytes` at `position`: ENOSPC where the disk took fewer.
  IoStatus WriteExact(std::uint64_t position, std::span<const std::uint8_t> bytes);
  // Exactly `into.size()` bytes from `position`: EIO where fewer came.
  IoStatus ReadExact(std::uint64_t position, std::span<std::uint8_t> into);
  bool Made() const { return file_ != kNoFile; }
  FileId Handle() const { return file_; }
  // Hands the file to a new owner, which closes it.
  FileId Release() {
    const FileId file = file_;
    file_ = kNoFile;
    return file;
  }

 private:
  FileSystem& files_;
  FileId file_ = kNoFile;
};

}  // namespace hexmend::kit
