// The file operations the run needs, behind one narrow seam so tests can put
// an in-memory or fault-injecting file system in place of the real one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/io_status.h"

namespace hexmend {

using FileId = int;
inline constexpr FileId kNoFile = -1;

struct FileInfo {
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // permission bits only
  std::uint32_t owner = 0;
  std::uint32_t group = 0;

  bool SameFileAs(const FileInfo& other) const {
    return device == other.device && inode == other.inode;
  }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens for reading only.
  virtual IoStatus OpenForReading(const std::string& name, FileId& file) = 0;
  // Opens an existing regular file for reading only, without waiting on a
  // FIFO or a device.
  virtual IoStatus OpenRegularForReading(const std::string& name, FileId& file) = 0;
  // Opens an existing regular file for reading and writing, unchanged, under
  // an exclusive lock; a file locked by another process fails to open.
  virtual IoStatus OpenForUpdate(const std::string& name, FileId& file) = 0;
  // Creates the file, or empties an existing one, for this run alone: never a
  // symbolic link, a non-regular file, a file with other links or another
  // user's file, and held under an exclusive lock until it is closed.
  virtual IoStatus CreatePrivate(const std::string& name, FileId& file) = 0;

  // Reads up to into.size() bytes at the position; fewer only at the end.
  virtual IoStatus Read(FileId file, std::uint64_t position, std::span<std::uint8_t> into,
                        std::size_t& got) = 0;
  // Writes all bytes at the position; a full disk or file size limit ends
  // the write early with status 0 and put < from.size().
  virtual IoStatus Write(FileId file, std::uint64_t position, std::span<const std::uint8_t> from,
                         std::size_t& put) = 0;

  // Copies the first `length` bytes of `from` into the empty `to` inside the
  // kernel (a clone where the file system shares blocks), as far as it can.
  // Returns how many bytes it copied: all, or fewer where the disk filled up
  // or the file systems cannot do it; the caller copies the rest itself.
  virtual std::uint64_t CopyInKernel(FileId from, FileId to, std::uint64_t length) = 0;

  virtual IoStatus Describe(FileId file, FileInfo& info) = 0;
  // Describes the name itself, not what a symbolic link points to.
  // A missing name gives status 0 with exists false.
  virtual IoStatus DescribeName(const std::string& name, FileInfo& info, bool& exists) = 0;
  // Gives the file the permission bits, and the owner and group where the
  // process may, of `from`.
  virtual IoStatus TakeAttributes(FileId file, const FileInfo& from) = 0;
  // Puts the file's data on the disk.
  virtual IoStatus Flush(FileId file) = 0;
  // Puts the entry of the name on the disk, by flushing its directory.
  virtual IoStatus FlushDirectoryOf(const std::string& name) = 0;
  // The descriptor is gone afterwards, even when the status is a failure.
  virtual IoStatus Close(FileId file) = 0;

  virtual IoStatus Remove(const std::string& name) = 0;
  // Replaces `to` atomically if it exists.
  virtual IoStatus Rename(const std::string& from, const std::string& to) = 0;
};

}  // namespace hexmend
