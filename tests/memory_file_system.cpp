/*
 * Keeps files as shared nodes reached two ways: a map from names to nodes, and a map from open
 * file ids to a node plus an offset. Because an open id holds the node and not the name, it keeps
 * working after its name is removed, renamed or exchanged. Nearly every operation starts by asking
 * Injected, which counts the call and may end it with the chosen error before any state changes;
 * Close is the exception and releases first. Creating a private or exclusive file also arms its
 * deletion, which lasts until that file is closed or EndAbnormally carries it out.
 */
#include "tests/memory_file_system.h"

#include <algorithm>
#include <cerrno>

namespace hexmend::testing {

// Adding a name that exists puts a new node with a new inode under it; ids already open keep the
// old node.
void MemoryFileSystem::AddFile(const std::string& name, std::string bytes, std::uint32_t mode) {
  auto node = NewNode(FileKind::Regular, mode);
  node->bytes.assign(bytes.begin(), bytes.end());
  names_[name] = node;
}

void MemoryFileSystem::AddNode(const std::string& name, FileKind kind) {
  names_[name] = NewNode(kind, 0755);
}

std::optional<std::string> MemoryFileSystem::Contents(const std::string& name) const {
  const auto found = names_.find(name);
  if (found == names_.end()) return std::nullopt;
  return std::string(found->second->bytes.begin(), found->second->bytes.end());
}

std::vector<std::string> MemoryFileSystem::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, node] : names_) names.push_back(name);
  return names;
}

// The name must exist, since at() throws otherwise. The flag sits on the node, so it follows the
// file through a rename.
void MemoryFileSystem::LockElsewhere(const std::string& name) {
  names_.at(name)->lockedElsewhere = true;
}

// Called once per counted operation, before its work, so a test can predict the number of each
// step. Counting starts at 1, so the initial 0 in failAt_ and writeAt_ means that nothing is
// injected.
std::optional<IoStatus> MemoryFileSystem::Injected() {
  // The foreign write comes before the failure check, so one operation can meet both. It is
  // skipped when the name is missing, and at() throws for a position beyond the file's end.
  if (++operations_ == writeAt_ && names_.contains(writeName_)) {
    Node& node = *names_.at(writeName_);
    node.bytes.at(writePosition_) = writeByte_;
    // Lets a caller that compares modification times through Describe notice the foreign write.
    ++node.modified;
  }
  if (operations_ == failAt_) return StatusFromErrno(failError_);
  return std::nullopt;
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::NewNode(FileKind kind,
                                                                  std::uint32_t mode) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  node->mode = mode;
  node->inode = nextInode_++;
  return node;
}

// Each open gets a fresh id and its own offset at 0, while the bytes are shared with every other
// open of the node. Ids only count up, so a closed id is not handed out again.
IoStatus MemoryFileSystem::OpenNode(const std::shared_ptr<Node>& node, FileId& file) {
  file = nextFile_++;
  open_[file] = {node, 0};
  return kIoOk;
}

IoStatus MemoryFileSystem::OpenNamed(const std::string& name, FileId& file) {
  const auto found = names_.find(name);
  if (found == names_.end()) return StatusFromErrno(ENOENT);
  return OpenNode(found->second, file);
}

// Sums named nodes only; a scratch file, or a removed file still open, adds nothing.
std::uint64_t MemoryFileSystem::UsedBytes() const {
  std::uint64_t used = 0;
  for (const auto& [name, node] : names_) used += node->bytes.size();
  return used;
}

FileInfo MemoryFileSystem::InfoOf(const Node& node) const {
  FileInfo info;
  info.size = node.bytes.size();
  info.inode = node.inode;
  info.mode = node.mode;
  info.modified = node.modified;
  info.kind = node.kind;
  return info;
}

IoStatus MemoryFileSystem::OpenForReading(const std::string& name, FileId& file) {
  if (auto failure = Injected()) return *failure;
  return OpenNamed(name, file);
}

IoStatus MemoryFileSystem::OpenRegularForReading(DirectoryId, const std::string& name,
                                                 FileId& file) {
  if (auto failure = Injected()) return *failure;
  const auto found = names_.find(name);
  // A missing name passes this test and gets ENOENT from OpenNamed.
  if (found != names_.end() && found->second->kind != FileKind::Regular)
    return StatusFromErrno(found->second->kind == FileKind::Directory ? EISDIR : ENXIO);
  return OpenNamed(name, file);
}

IoStatus MemoryFileSystem::OpenStandardInput(FileId& file) {
  if (auto failure = Injected()) return *failure;
  return OpenNamed("<standard input>", file);
}

IoStatus MemoryFileSystem::OpenStandardOutput(FileId& file) {
  if (auto failure = Injected()) return *failure;
  // The lookup inserts an empty pointer for a missing name, which the next line fills; a node
  // already there keeps its bytes.
  auto& node = names_["<standard output>"];
  if (!node) node = NewNode(FileKind::Other, 0600);
  return OpenNode(node, file);
}

IoStatus MemoryFileSystem::CreateScratch(FileId& file) {
  if (auto failure = Injected()) return *failure;
  // The node gets no name, so only the open entry keeps it alive and Close frees it.
  return OpenNode(NewNode(FileKind::Regular, 0600), file);
}

void MemoryFileSystem::EndAbnormally() {
  const auto found = names_.find(discardName_);
  // The name alone is not enough: it is erased only while it still leads to one of the two armed
  // nodes, so a different file that has since taken the name survives.
  if (discardNode_ && found != names_.end() &&
      (found->second == discardNode_ || found->second == discardOrNode_)) {
    names_.erase(found);
  }
  discardNode_.reset();
  discardOrNode_.reset();
}

IoStatus MemoryFileSystem::OpenDirectoryOf(const std::string& name, DirectoryId& directory,
                                           std::string& base) {
  if (auto failure = Injected()) return *failure;
  directory = 1;
  base = name;
  return kIoOk;
}

IoStatus MemoryFileSystem::CloseDirectory(DirectoryId) {
  if (auto failure = Injected()) return *failure;
  return kIoOk;
}

IoStatus MemoryFileSystem::OpenForUpdate(DirectoryId, const std::string& name, FileId& file) {
  if (auto failure = Injected()) return *failure;
  const auto found = names_.find(name);
  if (found == names_.end()) return StatusFromErrno(ENOENT);
  const Node& node = *found->second;
  if (node.kind != FileKind::Regular)
    return StatusFromErrno(node.kind == FileKind::Directory ? EISDIR : ENXIO);
  // Tests the owner's write bit: 0444 is refused, 0644 passes.
  if ((node.mode & 0200) == 0) return StatusFromErrno(EACCES);
  if (node.lockedElsewhere) return StatusFromErrno(EWOULDBLOCK);
  return OpenNode(found->second, file);
}

// Shared by CreatePrivate and ProbePrivate so that both give the same answer. It doesn't call
// Injected, as each caller has already counted itself. An unlocked regular file other than `keep`
// is no obstacle, and CreatePrivate then replaces it.
IoStatus MemoryFileSystem::RefusalOfPrivate(const std::string& name, const FileInfo& keep) const {
  if (const auto found = names_.find(name); found != names_.end()) {
    const Node& node = *found->second;
    if (node.kind == FileKind::SymbolicLink) return StatusFromErrno(ELOOP);
    if (node.kind != FileKind::Regular) return StatusFromErrno(EISDIR);
    // The name leads to the very file that must be kept, recognised by inode even if the name
    // differs.
    if (node.inode == keep.inode) return StatusFromErrno(EBUSY);
    if (node.locked || node.lockedElsewhere) return StatusFromErrno(EWOULDBLOCK);
  }
  return directoryWritable_ ? kIoOk : StatusFromErrno(EACCES);
}

IoStatus MemoryFileSystem::CreatePrivate(DirectoryId, const std::string& name, const FileInfo& keep,
                                         FileId& file) {
  if (auto failure = Injected()) return *failure;
  if (const IoStatus refusal = RefusalOfPrivate(name, keep); refusal.Failed()) return refusal;
  auto node = NewNode(FileKind::Regular, 0600);
  // Held until Close, so a second CreatePrivate at this name meanwhile gets EWOULDBLOCK.
  node->locked = true;
  names_[name] = node;
  (void)OpenNode(node, file);
  // Must follow OpenNode, because arming looks the node up by its open id.
  DiscardOnAbnormalEnd(1, name, file);
  return kIoOk;
}

IoStatus MemoryFileSystem::ProbePrivate(DirectoryId, const std::string& name,
                                        const FileInfo& keep) {
  if (auto failure = Injected()) return *failure;
  return RefusalOfPrivate(name, keep);
}

// Unlike CreatePrivate, refuses any existing name, whatever its kind, and takes no lock.
IoStatus MemoryFileSystem::CreateExclusive(DirectoryId, const std::string& name, FileId& file) {
  if (auto failure = Injected()) return *failure;
  if (names_.contains(name)) return StatusFromErrno(EEXIST);
  if (!directoryWritable_) return StatusFromErrno(EACCES);
  auto node = NewNode(FileKind::Regular, 0600);
  names_[name] = node;
  (void)OpenNode(node, file);
  DiscardOnAbnormalEnd(1, name, file);
  return kIoOk;
}

IoStatus MemoryFileSystem::OpenForWriting(DirectoryId, const std::string& name, FileId& file) {
  if (auto failure = Injected()) return *failure;
  return OpenNamed(name, file);
}

IoStatus MemoryFileSystem::Read(FileId file, std::uint64_t position, std::span<std::uint8_t> into,
                                std::size_t& got) {
  got = 0;
  if (auto failure = Injected()) return *failure;
  const auto& bytes = open_.at(file).node->bytes;
  // Reading at or past the end succeeds with `got` at 0. Returning here also keeps the subtraction
  // below from wrapping. With 300 bytes, a read of 64 at position 290 gets 10.
  if (position >= bytes.size()) return kIoOk;
  got = std::min<std::size_t>(into.size(), bytes.size() - position);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), got, into.begin());
  return kIoOk;
}

IoStatus MemoryFileSystem::ReadSome(FileId file, std::uint64_t position,
                                    std::span<std::uint8_t> into, std::size_t& got) {
  return Read(file, position, into, got);
}

// Reports a lack of room as a short count with kIoOk, not as an error, so callers must look at
// `put`.
IoStatus MemoryFileSystem::Write(FileId file, std::uint64_t position,
                                 std::span<const std::uint8_t> from, std::size_t& put) {
  put = 0;
  if (auto failure = Injected()) return *failure;
  Node& node = *open_.at(file).node;
  auto& bytes = node.bytes;
  const std::uint64_t end = position + from.size();
  const std::uint64_t growth = end > bytes.size() ? end - bytes.size() : 0;
  // The min keeps the room at 0 when the capacity was set below what is already stored: capacity
  // 50 with 80 used gives 50 - 50.
  const std::uint64_t room = capacity_ - std::min(capacity_, UsedBytes());
  // A full disk refuses even overwrites in place. A capacity of 0 alone would let them through, as
  // their growth is 0.
  if (full_) return kIoOk;
  // Only growth uses up room. Appending 20 bytes with room for 10 gives 20 - (20 - 10), so 10 are
  // stored.
  put = growth <= room ? from.size() : static_cast<std::size_t>(from.size() - (growth - room));
  if (position + put > bytes.size()) bytes.resize(position + put);
  if (put > 0) ++node.modified;
  std::copy_n(from.begin(), put, bytes.begin() + static_cast<std::ptrdiff_t>(position));
  return kIoOk;
}

// All or nothing, unlike Write: the whole length must fit in the room, or ENOSPC leaves both bytes
// and offset as they were. The offset belongs to the open id, so two opens of one node advance
// separately.
IoStatus MemoryFileSystem::WriteInOrder(FileId file, std::span<const std::uint8_t> from) {
  if (auto failure = Injected()) return *failure;
  Open& open = open_.at(file);
  auto& bytes = open.node->bytes;
  const std::uint64_t room = capacity_ - std::min(capacity_, UsedBytes());
  if (full_ || from.size() > room) return StatusFromErrno(ENOSPC);
  if (open.offset + from.size() > bytes.size()) bytes.resize(open.offset + from.size());
  std::copy(from.begin(), from.end(), bytes.begin() + static_cast<std::ptrdiff_t>(open.offset));
  open.offset += from.size();
  ++open.node->modified;
  return kIoOk;
}

IoStatus MemoryFileSystem::FindData(FileId file, std::uint64_t from, std::uint64_t& start,
                                    std::uint64_t& end) {
  if (auto failure = Injected()) return *failure;
  const std::uint64_t size = open_.at(file).node->bytes.size();
  // One stretch of data runs from `from` to the end: with 300 bytes, 100 gives 100 to 300. From
  // 300 on, both results are UINT64_MAX, meaning no data follows.
  start = from < size ? from : UINT64_MAX;
  end = from < size ? size : UINT64_MAX;
  return kIoOk;
}

IoStatus MemoryFileSystem::SetSize(FileId file, std::uint64_t size) {
  if (auto failure = Injected()) return *failure;
  // Growing fills the new bytes with zeros; the modification count stays as it is.
  open_.at(file).node->bytes.resize(static_cast<std::size_t>(size));
  return kIoOk;
}

IoStatus MemoryFileSystem::Describe(FileId file, FileInfo& info) {
  if (auto failure = Injected()) return *failure;
  info = InfoOf(*open_.at(file).node);
  return kIoOk;
}

IoStatus MemoryFileSystem::DescribeName(DirectoryId, const std::string& name, FileInfo& info,
                                        bool& exists) {
  // A missing name is a success with `exists` false and `info` untouched, so callers must test
  // `exists` first.
  exists = false;
  if (auto failure = Injected()) return *failure;
  const auto found = names_.find(name);
  if (found == names_.end()) return kIoOk;
  exists = true;
  info = InfoOf(*found->second);
  return kIoOk;
}

IoStatus MemoryFileSystem::TakeAttributes(FileId file, FileId from) {
  if (auto failure = Injected()) return *failure;
  open_.at(file).node->mode = open_.at(from).node->mode;
  return kIoOk;
}

void MemoryFileSystem::TakeInodeFlags(FileId, FileId) {}

IoStatus MemoryFileSystem::TakeOwnerAndMode(FileId file, const FileInfo& like) {
  if (auto failure = Injected()) return *failure;
  open_.at(file).node->mode = like.mode;
  return kIoOk;
}

IoStatus MemoryFileSystem::TakeNewFileMode(FileId file) {
  if (auto failure = Injected()) return *failure;
  open_.at(file).node->mode = 0644;
  return kIoOk;
}

IoStatus MemoryFileSystem::Flush(FileId) {
  if (auto failure = Injected()) return *failure;
  return kIoOk;
}

IoStatus MemoryFileSystem::FlushDirectory(DirectoryId) {
  if (auto failure = Injected()) return *failure;
  return kIoOk;
}

// The id, the lock and the armed deletion are released before the injected failure is asked for,
// so a failed Close still leaves the file closed. An unknown id gets EBADF and isn't counted as an
// operation.
IoStatus MemoryFileSystem::Close(FileId file) {
  const auto found = open_.find(file);
  if (found == open_.end()) return StatusFromErrno(EBADF);
  found->second.node->locked = false;
  // Only closing the first armed file disarms the deletion; closing the alternative one doesn't.
  if (found->second.node == discardNode_) discardNode_.reset(), discardOrNode_.reset();
  open_.erase(found);
  if (auto failure = Injected()) return *failure;
  return kIoOk;
}

IoStatus MemoryFileSystem::Remove(DirectoryId, const std::string& name) {
  if (auto failure = Injected()) return *failure;
  return names_.erase(name) == 1 ? kIoOk : StatusFromErrno(ENOENT);
}

IoStatus MemoryFileSystem::Rename(DirectoryId, const std::string& from, const std::string& to) {
  if (auto failure = Injected()) return *failure;
  const auto found = names_.find(from);
  if (found == names_.end()) return StatusFromErrno(ENOENT);
  // The pointer is copied first because erase destroys the entry. Erasing before inserting also
  // keeps the file when both names are equal. A file already at `to` loses its name without an
  // error.
  auto node = found->second;
  names_.erase(found);
  names_[to] = node;
  return kIoOk;
}

IoStatus MemoryFileSystem::Exchange(DirectoryId, const std::string& first,
                                    const std::string& second) {
  if (auto failure = Injected()) return *failure;
  const auto one = names_.find(first);
  const auto other = names_.find(second);
  if (one == names_.end() || other == names_.end()) return StatusFromErrno(ENOENT);
  // Swaps the nodes under the two names, so open ids stay with their contents and both names exist
  // throughout.
  std::swap(one->second, other->second);
  return kIoOk;
}

// Holds one armed name at a time; a new call replaces the last. Both files must be open, as at()
// throws otherwise. With `orFile` given, the name is deleted whichever of the two nodes it holds,
// so the deletion still works after the two files were exchanged.
void MemoryFileSystem::DiscardOnAbnormalEnd(DirectoryId, const std::string& name, FileId file,
                                            FileId orFile) {
  discardName_ = name;
  discardNode_ = open_.at(file).node;
  discardOrNode_ = orFile == kNoFile ? nullptr : open_.at(orFile).node;
}

}  // namespace hexmend::testing
