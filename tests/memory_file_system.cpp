#include "tests/memory_file_system.h"

#include <algorithm>
#include <cerrno>

namespace hexmend::testing {

void MemoryFileSystem::AddFile(const std::string& name, std::string bytes, std::uint32_t mode) {
  auto node = std::make_shared<Node>();
  node->bytes.assign(bytes.begin(), bytes.end());
  node->mode = mode;
  node->inode = nextInode_++;
  names_[name] = node;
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

std::optional<IoStatus> MemoryFileSystem::Injected() {
  if (++operations_ == failAt_) return StatusFromErrno(failError_);
  return std::nullopt;
}

IoStatus MemoryFileSystem::Open(const std::string& name, FileId& file) {
  const auto found = names_.find(name);
  if (found == names_.end()) return StatusFromErrno(ENOENT);
  file = nextFile_++;
  open_[file] = found->second;
  return kIoOk;
}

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
  return info;
}

IoStatus MemoryFileSystem::OpenForReading(const std::string& name, FileId& file) {
  if (auto failure = Injected()) return *failure;
  return Open(name, file);
}

IoStatus MemoryFileSystem::OpenRegularForReading(const std::string& name, FileId& file) {
  if (auto failure = Injected()) return *failure;
  return Open(name, file);
}

IoStatus MemoryFileSystem::OpenStandardInput(FileId& file) {
  if (auto failure = Injected()) return *failure;
  return Open("<standard input>", file);
}

IoStatus MemoryFileSystem::CreateScratch(FileId& file) {
  if (auto failure = Injected()) return *failure;
  auto node = std::make_shared<Node>();
  node->mode = 0600;
  node->inode = nextInode_++;
  file = nextFile_++;
  open_[file] = node;
  return kIoOk;
}

void MemoryFileSystem::EndAbnormally() {
  const auto found = names_.find(discardName_);
  if (discardNode_ && found != names_.end() && found->second == discardNode_) names_.erase(found);
  discardNode_.reset();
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
  if (found != names_.end() && (found->second->mode & 0200) == 0) return StatusFromErrno(EACCES);
  return Open(name, file);
}

IoStatus MemoryFileSystem::CreatePrivate(DirectoryId, const std::string& name, const FileInfo& keep,
                                         FileId& file) {
  if (auto failure = Injected()) return *failure;
  auto& node = names_[name];
  if (node && node->inode == keep.inode) return StatusFromErrno(EBUSY);
  if (!node) {
    node = std::make_shared<Node>();
    node->mode = 0600;
    node->inode = nextInode_++;
  }
  if (node->locked) return StatusFromErrno(EWOULDBLOCK);
  node->bytes.clear();
  node->locked = true;
  file = nextFile_++;
  open_[file] = node;
  return kIoOk;
}

IoStatus MemoryFileSystem::Read(FileId file, std::uint64_t position, std::span<std::uint8_t> into,
                                std::size_t& got) {
  got = 0;
  if (auto failure = Injected()) return *failure;
  const auto& bytes = open_.at(file)->bytes;
  if (position >= bytes.size()) return kIoOk;
  got = std::min<std::size_t>(into.size(), bytes.size() - position);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(position), got, into.begin());
  return kIoOk;
}

IoStatus MemoryFileSystem::Write(FileId file, std::uint64_t position,
                                 std::span<const std::uint8_t> from, std::size_t& put) {
  put = 0;
  if (auto failure = Injected()) return *failure;
  auto& bytes = open_.at(file)->bytes;
  const std::uint64_t end = position + from.size();
  const std::uint64_t growth = end > bytes.size() ? end - bytes.size() : 0;
  const std::uint64_t room = capacity_ - std::min(capacity_, UsedBytes());
  if (full_) return kIoOk;
  put = growth <= room ? from.size() : static_cast<std::size_t>(from.size() - (growth - room));
  if (position + put > bytes.size()) bytes.resize(position + put);
  if (put > 0) ++open_.at(file)->modified;
  std::copy_n(from.begin(), put, bytes.begin() + static_cast<std::ptrdiff_t>(position));
  return kIoOk;
}

IoStatus MemoryFileSystem::FindData(FileId file, std::uint64_t from, std::uint64_t& start,
                                    std::uint64_t& end) {
  if (auto failure = Injected()) return *failure;
  const std::uint64_t size = open_.at(file)->bytes.size();
  start = from < size ? from : UINT64_MAX;
  end = from < size ? size : UINT64_MAX;
  return kIoOk;
}

IoStatus MemoryFileSystem::SetSize(FileId file, std::uint64_t size) {
  if (auto failure = Injected()) return *failure;
  open_.at(file)->bytes.resize(static_cast<std::size_t>(size));
  return kIoOk;
}

IoStatus MemoryFileSystem::Describe(FileId file, FileInfo& info) {
  if (auto failure = Injected()) return *failure;
  info = InfoOf(*open_.at(file));
  return kIoOk;
}

IoStatus MemoryFileSystem::DescribeName(DirectoryId, const std::string& name, FileInfo& info,
                                        bool& exists) {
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
  open_.at(file)->mode = open_.at(from)->mode;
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

IoStatus MemoryFileSystem::Close(FileId file) {
  const auto found = open_.find(file);
  if (found == open_.end()) return StatusFromErrno(EBADF);
  found->second->locked = false;
  if (found->second == discardNode_) discardNode_.reset();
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
  std::swap(one->second, other->second);
  return kIoOk;
}

void MemoryFileSystem::DiscardOnAbnormalEnd(DirectoryId, const std::string& name, FileId file) {
  discardName_ = name;
  discardNode_ = open_.at(file);
}

}  // namespace hexmend::testing
