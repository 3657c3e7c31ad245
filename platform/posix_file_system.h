// The real file system, over POSIX calls.
#pragma once

#include "platform/file_system.h"

namespace hexmend {

class PosixFileSystem final : public FileSystem {
 public:
  IoStatus OpenForReading(const std::string& name, FileId& file) override;
  IoStatus OpenRegularForReading(const std::string& name, FileId& file) override;
  IoStatus OpenForUpdate(const std::string& name, FileId& file) override;
  IoStatus CreatePrivate(const std::string& name, FileId& file) override;
  IoStatus Read(FileId file, std::uint64_t position, std::span<std::uint8_t> into,
                std::size_t& got) override;
  IoStatus Write(FileId file, std::uint64_t position, std::span<const std::uint8_t> from,
                 std::size_t& put) override;
  std::uint64_t CopyInKernel(FileId from, FileId to, std::uint64_t length) override;
  IoStatus Describe(FileId file, FileInfo& info) override;
  IoStatus DescribeName(const std::string& name, FileInfo& info, bool& exists) override;
  IoStatus TakeAttributes(FileId file, const FileInfo& from) override;
  IoStatus Flush(FileId file) override;
  IoStatus FlushDirectoryOf(const std::string& name) override;
  IoStatus Close(FileId file) override;
  IoStatus Remove(const std::string& name) override;
  IoStatus Rename(const std::string& from, const std::string& to) override;

 private:
  IoStatus OpenRegular(const std::string& name, int access, FileId& file);
};

}  // namespace hexmend
