// The real file system, over POSIX calls.
#pragma once

#include "platform/file_system.h"

namespace hexmend {

// Declares no data members: open files and directories are known by the ids it gives out, and the
// caller must hand them back through Close and CloseDirectory, as FileOutput does in its
// destructor.
class PosixFileSystem final : public FileSystem {
 public:
  IoStatus OpenForReading(const std::string& name, FileId& file) override;
  IoStatus OpenRegularForReading(DirectoryId directory, const std::string& name,
                                 FileId& file) override;
  IoStatus OpenStandardInput(FileId& file) override;
  IoStatus OpenStandardOutput(FileId& file) override;
  IoStatus CreateScratch(FileId& file) override;
  // Splits a path into an open directory and a last part. FileOutput keeps the pair, so its later
  // describing, creating and renaming act in that same directory. An empty base makes
  // FileOutput::Find report EISDIR, with the directory still open and to be closed.
  IoStatus OpenDirectoryOf(const std::string& name, DirectoryId& directory,
                           std::string& base) override;
  IoStatus CloseDirectory(DirectoryId directory) override;
  IoStatus OpenForUpdate(DirectoryId directory, const std::string& name, FileId& file) override;
  IoStatus CreatePrivate(DirectoryId directory, const std::string& name, const FileInfo& keep,
                         FileId& file) override;
  IoStatus ProbePrivate(DirectoryId directory, const std::string& name,
                        const FileInfo& keep) override;
  IoStatus ProbeExchange(DirectoryId directory, const std::string& name) override;
  // A name already taken must come back as EEXIST: FileOutput::OpenTemporary then tries another
  // name, up to 16 times, and gives up at once on other failures.
  IoStatus CreateExclusive(DirectoryId directory, const std::string& name, FileId& file) override;
  IoStatus OpenForWriting(DirectoryId directory, const std::string& name, FileId& file) override;
  IoStatus Read(FileId file, std::uint64_t position, std::span<std::uint8_t> into,
                std::size_t& got) override;
  IoStatus ReadSome(FileId file, std::uint64_t position, std::span<std::uint8_t> into,
                    std::size_t& got) override;
  IoStatus Write(FileId file, std::uint64_t position, std::span<const std::uint8_t> from,
                 std::size_t& put) override;
  // Takes no position and gives no count, so it also serves standard output, FIFOs and devices; on
  // success FileOutput counts the whole text as written.
  IoStatus WriteInOrder(FileId file, std::span<const std::uint8_t> from) override;
  bool Clone(FileId from, FileId to, std::uint64_t length) override;
  std::uint64_t CopyRange(FileId from, FileId to, std::uint64_t position,
                          std::uint64_t length) override;
  IoStatus FindData(FileId file, std::uint64_t from, std::uint64_t& start,
                    std::uint64_t& end) override;
  IoStatus SetSize(FileId file, std::uint64_t size) override;
  IoStatus Describe(FileId file, FileInfo& info) override;
  // A missing name is a success with exists false, which lets FileOutput::Find go on to a new
  // file.
  IoStatus DescribeName(DirectoryId directory, const std::string& name, FileInfo& info,
                        bool& exists) override;
  IoStatus TakeAttributes(FileId file, FileId from) override;
  void TakeInodeFlags(FileId file, FileId from) override;
  IoStatus TakeOwnerAndMode(FileId file, const FileInfo& like) override;
  IoStatus TakeNewFileMode(FileId file) override;
  IoStatus Flush(FileId file) override;
  // Returns no status, so it promises nothing about the disk; FileOutput::Replace still calls
  // Flush before its rename.
  void StartFlush(FileId file, std::uint64_t position, std::uint64_t length) override;
  IoStatus FlushDirectory(DirectoryId directory) override;
  IoStatus Close(FileId file) override;
  IoStatus Remove(DirectoryId directory, const std::string& name) override;
  IoStatus Rename(DirectoryId directory, const std::string& from, const std::string& to) override;
  IoStatus Exchange(DirectoryId directory, const std::string& first,
                    const std::string& second) override;
  void DiscardOnAbnormalEnd(DirectoryId directory, const std::string& name, FileId file,
                            FileId orFile = kNoFile) override;
};

}  // namespace hexmend
