// The kit's unnamed scratch file, in TMPDIR: made when first written,
// closed with its owner. Its reads and writes are exact: a short write is
// a full disk, a short read a file that gave other bytes back.
#pragma once

#include <cstdint>
#include <span>

#include "platform/file_system.h"
#include "platform/owned_file.h"

namespace hexmend::kit {

class ScratchFile {
 public:
  explicit ScratchFile(FileSystem& files) : file_(files) {}

  // Makes the file where it is not made yet.
  IoStatus Make() {
    if (file_.Open()) return kIoOk;
    return file_.Files().CreateScratch(file_.Slot());
  }
  // All of `bytes` at `position`: ENOSPC where the disk took fewer.
  IoStatus WriteExact(std::uint64_t position, std::span<const std::uint8_t> bytes);
  // Exactly `into.size()` bytes from `position`: EIO where fewer came.
  IoStatus ReadExact(std::uint64_t position, std::span<std::uint8_t> into);
  bool Made() const { return file_.Open(); }
  FileId Handle() const { return file_.Handle(); }
  // Hands the file to a new owner, which closes it.
  FileId Release() { return file_.Release(); }

 private:
  OwnedFile file_;
};

}  // namespace hexmend::kit
