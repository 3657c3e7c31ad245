/*
 * Keeps a directory, a name, a descriptor and a position together and passes the work on them to
 * the shared FileSystem. Bind sets the name, an opening method then fills in the descriptor
 * through TakeOpened, and the block calls move a position held here, not in the descriptor.
 * Without an open file, calls that need one and return a status give EBADF, while the clone, copy,
 * flag and discard calls do nothing. Erase, Rename and ExchangeNamesWith work by name and need no
 * open file.
 */
#include "platform/binary_file.h"

#include <cerrno>
#include <utility>

namespace hexmend {
namespace {

constexpr IoStatus kNotOpen = StatusFromErrno(EBADF);

}  // namespace

BinaryFile::~BinaryFile() {
  if (IsOpen()) (void)Close();
}

void BinaryFile::Bind(DirectoryId directory, std::string name) {
  if (IsOpen()) (void)Close();
  directory_ = directory;
  name_ = std::move(name);
  file_ = kNoFile;
  position_ = 0;
}

// A failed open leaves the descriptor and position as they were.
IoStatus BinaryFile::TakeOpened(IoStatus status, FileId file) {
  if (status.Failed()) return status;
  file_ = file;
  position_ = 0;
  return kIoOk;
}

IoStatus BinaryFile::OpenForUpdate() {
  FileId file = kNoFile;
  const IoStatus status = files_.OpenForUpdate(directory_, name_, file);
  return TakeOpened(status, file);
}

IoStatus BinaryFile::OpenRegularForReading() {
  FileId file = kNoFile;
  const IoStatus status = files_.OpenRegularForReading(directory_, name_, file);
  return TakeOpened(status, file);
}

IoStatus BinaryFile::CreateEmpty(const FileInfo& keep) {
  FileId file = kNoFile;
  const IoStatus status = files_.CreatePrivate(directory_, name_, keep, file);
  return TakeOpened(status, file);
}

IoStatus BinaryFile::ReadBlock(std::span<std::uint8_t> buffer, std::size_t& got) {
  got = 0;
  if (!IsOpen()) return kNotOpen;
  const IoStatus status = files_.Read(file_, position_, buffer, got);
  if (status.Failed()) return status;
  // Advances by what came, not what was asked: 20 bytes read in blocks of 8 leave the position at
  // 8, 16, 20 and 20.
  position_ += got;
  return kIoOk;
}

IoStatus BinaryFile::WriteBlock(std::span<const std::uint8_t> buffer, std::size_t& put) {
  put = 0;
  if (!IsOpen()) return kNotOpen;
  const IoStatus status = files_.Write(file_, position_, buffer, put);
  if (status.Failed()) {
    // Clears whatever count the file system left, to agree with the position, which a failed write
    // does not move.
    put = 0;
    return status;
  }
  position_ += put;
  return kIoOk;
}

IoStatus BinaryFile::WriteBlockExact(std::span<const std::uint8_t> buffer) {
  std::size_t put = 0;
  const IoStatus status = WriteBlock(buffer, put);
  if (status.Failed()) return status;
  // After kShortWrite the position has already passed the bytes that fitted, so sending the whole
  // buffer again would write those twice.
  return put == buffer.size() ? kIoOk : kShortWrite;
}

IoStatus BinaryFile::Seek(std::uint64_t position) {
  if (!IsOpen()) return kNotOpen;
  position_ = position;
  return kIoOk;
}

IoStatus BinaryFile::Size(std::uint64_t& size) {
  FileInfo info;
  const IoStatus status = Describe(info);
  // A failure also gives 0, so only the status tells it from an empty file.
  size = status.Failed() ? 0 : info.size;
  return status;
}

bool BinaryFile::CloneFrom(BinaryFile& source, std::uint64_t length) {
  return IsOpen() && source.IsOpen() && files_.Clone(source.file_, file_, length);
}

std::uint64_t BinaryFile::CopyRangeFrom(BinaryFile& source, std::uint64_t position,
                                        std::uint64_t length) {
  if (!IsOpen() || !source.IsOpen()) return 0;
  return files_.CopyRange(source.file_, file_, position, length);
}

IoStatus BinaryFile::FindData(std::uint64_t from, std::uint64_t& start, std::uint64_t& end) {
  if (!IsOpen()) return kNotOpen;
  return files_.FindData(file_, from, start, end);
}

IoStatus BinaryFile::SetSize(std::uint64_t size) {
  if (!IsOpen()) return kNotOpen;
  return files_.SetSize(file_, size);
}

IoStatus BinaryFile::Describe(FileInfo& info) {
  if (!IsOpen()) return kNotOpen;
  return files_.Describe(file_, info);
}

IoStatus BinaryFile::NameStillGivesIt(bool& same) {
  same = false;
  FileInfo opened;
  if (const IoStatus status = Describe(opened); status.Failed()) return status;
  FileInfo named;
  bool exists = false;
  if (const IoStatus status = files_.DescribeName(directory_, name_, named, exists);
      status.Failed()) {
    return status;
  }
  // Device and inode decide, so a missing or replaced name gives false with kIoOk; a failed status
  // leaves the question open.
  same = exists && named.SameFileAs(opened);
  return kIoOk;
}

IoStatus BinaryFile::TakeAttributesOf(BinaryFile& source) {
  if (!IsOpen() || !source.IsOpen()) return kNotOpen;
  return files_.TakeAttributes(file_, source.file_);
}

void BinaryFile::TakeInodeFlagsOf(BinaryFile& source) {
  if (IsOpen() && source.IsOpen()) files_.TakeInodeFlags(file_, source.file_);
}

void BinaryFile::DiscardOnAbnormalEnd(const BinaryFile* orFile) {
  if (IsOpen())
    files_.DiscardOnAbnormalEnd(directory_, name_, file_, orFile ? orFile->file_ : kNoFile);
}

IoStatus BinaryFile::Flush() {
  if (!IsOpen()) return kNotOpen;
  return files_.Flush(file_);
}

IoStatus BinaryFile::Close() {
  if (!IsOpen()) return kNotOpen;
  // Cleared before the call, so a failed close is not repeated by the destructor on a number the
  // system may have reused.
  const FileId file = std::exchange(file_, kNoFile);
  return files_.Close(file);
}

IoStatus BinaryFile::Erase() { return files_.Remove(directory_, name_); }

IoStatus BinaryFile::Rename(std::string newName) {
  const IoStatus status = files_.Rename(directory_, name_, newName);
  if (status.Failed()) return status;
  name_ = std::move(newName);
  return kIoOk;
}

IoStatus BinaryFile::ExchangeNamesWith(BinaryFile& other) {
  // Compares handles, not directories: two handles of one directory also give EXDEV.
  if (directory_ != other.directory_) return StatusFromErrno(EXDEV);
  const IoStatus status = files_.Exchange(directory_, name_, other.name_);
  if (status.Failed()) return status;
  // Each object keeps its descriptor and position, so later writes reach the same data under its
  // new name.
  std::swap(name_, other.name_);
  return kIoOk;
}

}  // namespace hexmend
