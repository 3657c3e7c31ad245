// An in-memory file system for unit tests. It can fail its N-th operation
// with a chosen error, model a disk that fills up, and hold the layouts the
// run meets at its working copy's name: a symbolic link, a directory, a file
// another process holds locked, a directory that takes no new name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace hexmend::testing {

class MemoryFileSystem final : public FileSystem {
 public:
  void AddFile(const std::string& name, std::string bytes, std::uint32_t mode = 0644);
  // A name that is a symbolic link, a directory, or a FIFO.
  void AddNode(const std::string& name, FileKind kind);
  std::optional<std::string> Contents(const std::string& name) const;
  std::vector<std::string> Names() const;
  // Another process holds the file's lock from now on.
  void LockElsewhere(const std::string& name);
  // The directory takes no new names (EACCES), as for a user who may not
  // write it.
  void SetDirectoryWritable(bool writable) { directoryWritable_ = writable; }

  // Operation number `n` (counted from 1 over every call) fails with `error`.
  void FailOperation(int n, int error) {
    failAt_ = n;
    failError_ = error;
  }
  int OperationCount() const { return operations_; }
  // Another program writes `byte` at `position` of the named file just before
  // operation number `n`, as a concurrent write would.
  void WriteElsewhereBefore(int n, const std::string& name, std::uint64_t position,
                            std::uint8_t byte) {
    writeAt_ = n;
    writeName_ = name;
    writePosition_ = position;
    writeByte_ = byte;
  }
  // The disk holds at most this many bytes over all files.
  void SetCapacity(std::uint64_t bytes) { capacity_ = bytes; }
  // From now on no write stores anything, as on a full copy-on-write disk.
  void FillDisk() {
    capacity_ = 0;
    full_ = true;
  }
  int OpenCount() const { return static_cast<int>(open_.size()); }

  // Ends the process as far as files go: the file armed for deletion is
  // deleted, as a fatal stop, a signal or the kit's exit would.
  void EndAbnormally();

  IoStatus OpenForReading(const std::string& name, FileId& file) override;
  IoStatus OpenRegularForReading(DirectoryId directory, const std::string& name,
                                 FileId& file) override;
  // Standard input is the file added as "<standard input>"; standard output
  // is "<standard output>", made where it is missing.
  IoStatus OpenStandardInput(FileId& file) override;
  IoStatus OpenStandardOutput(FileId& file) override;
  IoStatus CreateScratch(FileId& file) override;
  // One flat directory: every name is its own base.
  IoStatus OpenDirectoryOf(const std::string& name, DirectoryId& directory,
                           std::string& base) override;
  IoStatus CloseDirectory(DirectoryId directory) override;
  IoStatus OpenForUpdate(DirectoryId directory, const std::string& name, FileId& file) override;
  IoStatus CreatePrivate(DirectoryId directory, const std::string& name, const FileInfo& keep,
                         FileId& file) override;
  IoStatus ProbePrivate(DirectoryId directory, const std::string& name,
                        const FileInfo& keep) override;
  // Nothing is mounted here.
  IoStatus ProbeExchange(DirectoryId, const std::string&) override { return kIoOk; }
  IoStatus CreateExclusive(DirectoryId directory, const std::string& name, FileId& file) override;
  IoStatus OpenForWriting(DirectoryId directory, const std::string& name, FileId& file) override;
  IoStatus Read(FileId file, std::uint64_t position, std::span<std::uint8_t> into,
                std::size_t& got) override;
  IoStatus ReadSome(FileId file, std::uint64_t position, std::span<std::uint8_t> into,
                    std::size_t& got) override;
  IoStatus Write(FileId file, std::uint64_t position, std::span<const std::uint8_t> from,
                 std::size_t& put) override;
  IoStatus WriteInOrder(FileId file, std::span<const std::uint8_t> from) override;
  // No flags to keep.
  // Copy nothing, so the callers' own copy loops are what the tests see.
  bool Clone(FileId, FileId, std::uint64_t) override { return false; }
  std::uint64_t CopyRange(FileId, FileId, std::uint64_t, std::uint64_t) override { return 0; }
  // All data, no holes.
  IoStatus FindData(FileId file, std::uint64_t from, std::uint64_t& start,
                    std::uint64_t& end) override;
  IoStatus SetSize(FileId file, std::uint64_t size) override;
  IoStatus Describe(FileId file, FileInfo& info) override;
  IoStatus DescribeName(DirectoryId directory, const std::string& name, FileInfo& info,
                        bool& exists) override;
  IoStatus TakeAttributes(FileId file, FileId from) override;
  void TakeInodeFlags(FileId file, FileId from) override;
  IoStatus TakeOwnerAndMode(FileId file, const FileInfo& like) override;
  IoStatus TakeNewFileMode(FileId file) override;
  IoStatus Flush(FileId file) override;
  void StartFlush(FileId, std::uint64_t, std::uint64_t) override {}
  IoStatus FlushDirectory(DirectoryId directory) override;
  IoStatus Close(FileId file) override;
  IoStatus Remove(DirectoryId directory, const std::string& name) override;
  IoStatus Rename(DirectoryId directory, const std::string& from, const std::string& to) override;
  IoStatus Exchange(DirectoryId directory, const std::string& first,
                    const std::string& second) override;
  void DiscardOnAbnormalEnd(DirectoryId directory, const std::string& name, FileId file,
                            FileId orFile = kNoFile) override;

 private:
  struct Node {
    std::vector<std::uint8_t> bytes;
    FileKind kind = FileKind::Regular;
    std::uint32_t mode = 0644;
    std::uint64_t inode = 0;
    std::int64_t modified = 0;  // counts the writes, for a modification time
    bool locked = false;
    bool lockedElsewhere = false;
  };
  struct Open {
    std::shared_ptr<Node> node;
    std::uint64_t offset = 0;  // for writes in order
  };

  // Counts the call; the injected failure, if this is its turn.
  std::optional<IoStatus> Injected();
  std::shared_ptr<Node> NewNode(FileKind kind, std::uint32_t mode);
  IoStatus OpenNode(const std::shared_ptr<Node>& node, FileId& file);
  IoStatus OpenNamed(const std::string& name, FileId& file);
  // What CreatePrivate would refuse at the name, or 0.
  IoStatus RefusalOfPrivate(const std::string& name, const FileInfo& keep) const;
  std::uint64_t UsedBytes() const;
  FileInfo InfoOf(const Node& node) const;

  std::map<std::string, std::shared_ptr<Node>> names_;
  std::map<FileId, Open> open_;
  std::string discardName_;
  std::shared_ptr<Node> discardNode_;
  std::shared_ptr<Node> discardOrNode_;
  FileId nextFile_ = 3;
  std::uint64_t nextInode_ = 1;
  int operations_ = 0;
  int failAt_ = 0;
  int failError_ = 0;
  int writeAt_ = 0;
  std::string writeName_;
  std::uint64_t writePosition_ = 0;
  std::uint8_t writeByte_ = 0;
  std::uint64_t capacity_ = UINT64_MAX;
  bool full_ = false;
  bool directoryWritable_ = true;
};

}  // namespace hexmend::testing
