// The file operations the run needs, behind one narrow seam so tests can put
// an in-memory or fault-injecting file system in place of the real one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/io_status.h"

namespace hexmend {

using FileId = int;
inline constexpr FileId kNoFile = -1;

// A text's characters as the bytes a Write takes.
inline std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
// A directory held open, so that every later step on a name in it reaches the
// same directory however its path changes meanwhile.
using DirectoryId = int;
inline constexpr DirectoryId kNoDirectory = -1;
// The process's current directory, as a directory handle.
inline constexpr DirectoryId kCurrentDirectory = -100;

enum class FileKind : std::uint8_t { Regular, Directory, SymbolicLink, Other };

struct FileInfo {
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // permission bits only
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::int64_t modified = 0;  // modification time, in nanoseconds
  std::int64_t changed = 0;   // status change time, in nanoseconds
  FileKind kind = FileKind::Regular;

  bool Regular() const { return kind == FileKind::Regular; }

  bool SameFileAs(const FileInfo& other) const {
    return device == other.device && inode == other.inode;
  }
  // The same file with the same data: no write, truncation or change of its
  // attributes came in between.
  bool UnchangedSince(const FileInfo& before) const {
    return SameFileAs(before) && size == before.size && modified == before.modified &&
           changed == before.changed;
  }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens for reading only.
  virtual IoStatus OpenForReading(const std::string& name, FileId& file) = 0;
  // Opens an existing regular file in the directory for reading only,
  // without waiting on a FIFO or a device.
  virtual IoStatus OpenRegularForReading(DirectoryId directory, const std::string& name,
                                         FileId& file) = 0;
  // Opens the process's standard input, or output, anew.
  virtual IoStatus OpenStandardInput(FileId& file) = 0;
  virtual IoStatus OpenStandardOutput(FileId& file) = 0;
  // Creates a file for reading and writing that has no name and so vanishes
  // when it is closed or the process ends, in the temporary directory.
  virtual IoStatus CreateScratch(FileId& file) = 0;

  // Opens the directory of the file that `name` leads to, following symbolic
  // links in its last component; `base` is that file's name in the directory.
  // A directory that cannot be read is held as a path: names in it still work,
  // FlushDirectory does nothing.
  virtual IoStatus OpenDirectoryOf(const std::string& name, DirectoryId& directory,
                                   std::string& base) = 0;
  virtual IoStatus CloseDirectory(DirectoryId directory) = 0;
  // Opens an existing regular file for reading and writing, unchanged, under
  // an exclusive lock; a file locked by another process fails to open. The
  // name is looked at without following a link before anything is opened, so
  // a device or FIFO is never opened for writing.
  virtual IoStatus OpenForUpdate(DirectoryId directory, const std::string& name, FileId& file) = 0;
  // Creates the file afresh for this run alone, held under an exclusive lock
  // until it is closed and deleted at an abnormal end from its creation on.
  // A regular file already at the name that no other process holds locked
  // (the debris of a run that was killed) is removed first, whoever owns it;
  // a symbolic link (ELOOP), a directory or other non-regular file (EISDIR),
  // a locked file (EWOULDBLOCK), the file `keep` (EBUSY) or one that cannot
  // be opened stays. EEXIST where another process made one in between.
  virtual IoStatus CreatePrivate(DirectoryId directory, const std::string& name,
                                 const FileInfo& keep, FileId& file) = 0;
  // What CreatePrivate would fail with now, found without writing anything:
  // what stands at the name (its lock taken for a moment) and whether the
  // directory takes a new name; 0 where it would succeed.
  virtual IoStatus ProbePrivate(DirectoryId directory, const std::string& name,
                                const FileInfo& keep) = 0;
  // What exchanging the names of the file at `name` and the working copy
  // would fail with, as far as can be known without trying: EPERM where a
  // sticky directory keeps the name from the process, EBUSY where a file is
  // mounted at the name; 0 where nothing known stands in the way.
  virtual IoStatus ProbeExchange(DirectoryId directory, const std::string& name) = 0;
  // Creates a new file, write-only, with no access for others until it is
  // given its mode, deleted at an abnormal end until it is closed; EEXIST
  // where the name is taken.
  virtual IoStatus CreateExclusive(DirectoryId directory, const std::string& name,
                                   FileId& file) = 0;
  // Opens an existing FIFO, device or other file for writing into, as a
  // shell's redirection does, without following a symbolic link.
  virtual IoStatus OpenForWriting(DirectoryId directory, const std::string& name, FileId& file) = 0;

  // Reads up to into.size() bytes at the position; fewer only at the end.
  virtual IoStatus Read(FileId file, std::uint64_t position, std::span<std::uint8_t> into,
                        std::size_t& got) = 0;
  // Reads what one read gives, at most into.size() bytes at the position:
  // fewer than asked is no end (a pipe gives what its writer wrote), 0 is.
  virtual IoStatus ReadSome(FileId file, std::uint64_t position, std::span<std::uint8_t> into,
                            std::size_t& got) = 0;
  // Writes all bytes at the position; a full disk or file size limit ends
  // the write early with status 0 and put < from.size().
  virtual IoStatus Write(FileId file, std::uint64_t position, std::span<const std::uint8_t> from,
                         std::size_t& put) = 0;

  // Writes all bytes at the file's own offset, as into a pipe: a full disk
  // or a file size limit is a failure (ENOSPC, EFBIG), never a short write.
  virtual IoStatus WriteInOrder(FileId file, std::span<const std::uint8_t> from) = 0;

  // Makes the empty `to` a clone of the first `length` bytes of `from`,
  // sharing their blocks, where the file system can; false where it cannot.
  virtual bool Clone(FileId from, FileId to, std::uint64_t length) = 0;
  // Copies up to `length` bytes at `position` of `from` to the same position
  // of `to` inside the kernel; returns how many it copied, 0 where the disk is
  // full or the file systems cannot do it (the caller copies the rest).
  virtual std::uint64_t CopyRange(FileId from, FileId to, std::uint64_t position,
                                  std::uint64_t length) = 0;

  // The next range of data at or after `from`, [start, end), skipping a
  // hole; start is UINT64_MAX where only holes follow. A file system that
  // cannot tell gives all of the rest as data.
  virtual IoStatus FindData(FileId file, std::uint64_t from, std::uint64_t& start,
                            std::uint64_t& end) = 0;
  // Sets the length, with a hole where it grows.
  virtual IoStatus SetSize(FileId file, std::uint64_t size) = 0;

  virtual IoStatus Describe(FileId file, FileInfo& info) = 0;
  // Describes the name itself, not what a symbolic link points to.
  // A missing name gives status 0 with exists false.
  virtual IoStatus DescribeName(DirectoryId directory, const std::string& name, FileInfo& info,
                                bool& exists) = 0;
  // Gives `file` the owner and group of `from` where the process may, its
  // permission bits (less a set-id bit whose owner or group could not be
  // kept), and its access control list and extended attributes where
  // permitted; never a file capability. A refused attribute never leaves the
  // file more open than `from`.
  virtual IoStatus TakeAttributes(FileId file, FileId from) = 0;
  // Gives the empty `file` the flags its owner may set for its own use that
  // `from` has, where the file system keeps them: no dump, no access times,
  // compression and no copy on write. A refused flag is no failure.
  virtual void TakeInodeFlags(FileId file, FileId from) = 0;
  // Gives the file the owner and group of `like` where the process may (a
  // member may keep the group alone), then its permission bits.
  virtual IoStatus TakeOwnerAndMode(FileId file, const FileInfo& like) = 0;
  // Gives the file the permission bits a new file gets: 0666 less the umask.
  virtual IoStatus TakeNewFileMode(FileId file) = 0;
  // Puts the file's data on the disk.
  virtual IoStatus Flush(FileId file) = 0;
  // Starts putting a range of the file's data on the disk, without waiting,
  // so that the Flush after it waits less; nothing where the system cannot.
  virtual void StartFlush(FileId file, std::uint64_t position, std::uint64_t length) = 0;
  // Puts the directory's entries on the disk.
  virtual IoStatus FlushDirectory(DirectoryId directory) = 0;
  // The descriptor is gone afterwards, even when the status is a failure.
  virtual IoStatus Close(FileId file) = 0;

  virtual IoStatus Remove(DirectoryId directory, const std::string& name) = 0;
  // Replaces `to` atomically if it exists.
  virtual IoStatus Rename(DirectoryId directory, const std::string& from,
                          const std::string& to) = 0;
  // Swaps the two names atomically; EINVAL where the file system cannot.
  virtual IoStatus Exchange(DirectoryId directory, const std::string& first,
                            const std::string& second) = 0;

  // Should the process end before `file` is closed (a fatal stop, a break, a
  // terminating signal), the name is deleted if it still gives that file, or
  // `orFile` where given.
  virtual void DiscardOnAbnormalEnd(DirectoryId directory, const std::string& name, FileId file,
                                    FileId orFile = kNoFile) = 0;
};

}  // namespace hexmend
