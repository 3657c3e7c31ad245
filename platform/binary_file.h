// A file handled as single-byte records: the target and the working copy.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/file_system.h"

namespace hexmend {

class BinaryFile {
 public:
  explicit BinaryFile(FileSystem& files) : files_(files) {}
  // A file still open is closed quietly; Close reports a failure.
  ~BinaryFile();
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;

  // Names the file, whole, in the open directory; a file still open is
  // closed quietly first.
  void Bind(DirectoryId directory, std::string name);
  void Bind(std::string name) { Bind(kCurrentDirectory, std::move(name)); }
  const std::string& Name() const { return name_; }
  bool IsOpen() const { return file_ != kNoFile; }
  // The open file, for code that reads it through the seam directly.
  FileId Handle() const { return file_; }

  // Opens the existing regular file for reading and writing under an
  // exclusive lock; position 0.
  IoStatus OpenForUpdate();
  // Opens the existing regular file for reading only, following a link;
  // position 0.
  IoStatus OpenRegularForReading();
  // Takes a file opened elsewhere, such as an unnamed scratch file, which it
  // closes; position 0. The bound name only names it in messages.
  void Adopt(FileId file) { (void)TakeOpened(kIoOk, file); }
  // Creates the file afresh, privately for this run, deleted at an abnormal
  // end from then on; position 0. `keep` is a file it must not be.
  IoStatus CreateEmpty(const FileInfo& keep = {});

  // Reads up to buffer.size() bytes; `got` is short only at the end of the
  // file.
  IoStatus ReadBlock(std::span<std::uint8_t> buffer, std::size_t& got);
  // A short `put` (a full disk) is no failure; the caller compares.
  IoStatus WriteBlock(std::span<const std::uint8_t> buffer, std::size_t& put);
  // As WriteBlock, but a short write is kShortWrite.
  IoStatus WriteBlockExact(std::span<const std::uint8_t> buffer);
  // Any position, the end and beyond it included: reading there gives 0 bytes.
  IoStatus Seek(std::uint64_t position);
  // The whole 64-bit length; the position stays.
  IoStatus Size(std::uint64_t& size);

  // Makes this empty file a clone of the first `length` bytes of `source`
  // where the file system can share blocks; false where it cannot.
  bool CloneFrom(BinaryFile& source, std::uint64_t length);
  // Copies up to `length` bytes at `position` of `source` into this file at
  // the same position inside the kernel; returns how many, 0 where it cannot.
  // Positions stay.
  std::uint64_t CopyRangeFrom(BinaryFile& source, std::uint64_t position, std::uint64_t length);

  // The next range of data at or after `from`; start is UINT64_MAX where
  // only holes follow.
  IoStatus FindData(std::uint64_t from, std::uint64_t& start, std::uint64_t& end);
  // Sets the length, with a hole where it grows.
  IoStatus SetSize(std::uint64_t size);
  IoStatus Describe(FileInfo& info);
  // Whether the bound name still gives this open file.
  IoStatus NameStillGivesIt(bool& same);
  IoStatus TakeAttributesOf(BinaryFile& source);
  // Takes the flags of `source` its owner sets for its own use, where kept.
  void TakeInodeFlagsOf(BinaryFile& source);
  // Should the process end abnormally while the file is open, its name is
  // deleted if it gives this file or `orFile`.
  void DiscardOnAbnormalEnd(const BinaryFile* orFile = nullptr);
  IoStatus Flush();
  // Leaves the handle closed, even when the status is a failure.
  IoStatus Close();
  // Deletes the file of the bound name; the handle may still be open.
  IoStatus Erase();
  // Renames the file of the bound name, open or not; on success the handle is
  // bound to the new name.
  IoStatus Rename(std::string newName);
  // Swaps the names of two files in one directory atomically, open or not;
  // on success each handle is bound to the other's name. EINVAL where the
  // file system cannot.
  IoStatus ExchangeNamesWith(BinaryFile& other);

 private:
  // Takes the descriptor of a successful open, at position 0.
  IoStatus TakeOpened(IoStatus status, FileId file);

  FileSystem& files_;
  DirectoryId directory_ = kCurrentDirectory;
  std::string name_;
  FileId file_ = kNoFile;
  std::uint64_t position_ = 0;
};

}  // namespace hexmend
