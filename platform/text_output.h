// Where the companion tool's reports and patches go: a stream of text that
// keeps the first failure of any write and reports it when finished.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/io_status.h"

namespace hexmend {

class TextOutput {
 public:
  virtual ~TextOutput() = default;
  // Takes the text; the status is the first failure so far, or 0.
  virtual IoStatus Write(std::string_view text) = 0;
  // Puts out everything written; the first failure of any write, or 0.
  virtual IoStatus Finish() = 0;
  // The first failure of a write so far, or 0.
  virtual IoStatus FirstFailure() const = 0;
};

// A descriptor, such as standard error, written through a buffer or at once.
class DescriptorOutput final : public TextOutput {
 public:
  DescriptorOutput(int fd, bool buffered) : fd_(fd), buffered_(buffered) {}
  ~DescriptorOutput() override { (void)Finish(); }
  DescriptorOutput(const DescriptorOutput&) = delete;
  DescriptorOutput& operator=(const DescriptorOutput&) = delete;

  IoStatus Write(std::string_view text) override;
  IoStatus Finish() override;
  IoStatus FirstFailure() const override { return status_; }

 private:
  int fd_;
  bool buffered_;
  std::string buffer_;
  IoStatus status_ = kIoOk;
};

// The file an output name gives, never damaged on the way: "-" is standard
// output; a FIFO, a device or another file that is not regular is written
// into directly, as a shell's redirection would; a regular file, or a name
// that does not exist yet, gets the text in a temporary file beside it that
// Finish flushes to the disk, gives the old file's mode, owner and group, and
// renames over it, flushing the directory. A symbolic link leads to the file
// that is replaced. An output that is never finished leaves nothing behind,
// and a fatal signal removes the temporary file too.
class FileOutput final : public TextOutput {
 public:
  explicit FileOutput(FileSystem& files) : files_(files) {}
  ~FileOutput() override;
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  // Looks at what stands at the name, opening nothing yet: "-" is
  // standard output.
  IoStatus Find(const std::string& name);
  // Opens what Find found, or the temporary file that will replace it.
  IoStatus Open();
  // Every write goes out at once, as to a terminal a user watches.
  void WriteThrough() { writeThrough_ = true; }
  // Whether the output is one of these files, by name or by the file the
  // name gives now.
  bool IsOneOf(const std::vector<std::string>& names);
  // Whether the output replaces a regular file that stands at its name: its
  // new text goes beside it and takes its name only at the end.
  bool ReplacesARegularFile() const {
    return existing_ && existing_->kind == FileKind::Regular && name_ != "-";
  }
  IoStatus Write(std::string_view text) override;
  IoStatus Finish() override;
  IoStatus FirstFailure() const override { return status_; }
  // After a Finish that succeeded: what failed once the new text stood at
  // the output's name ("closing it failed: ..."), or empty.
  const std::string& Warning() const { return warning_; }

 private:
  IoStatus OpenTemporary();
  IoStatus WriteBuffer();
  IoStatus WriteOut(std::string_view text);
  IoStatus Replace();

  FileSystem& files_;
  std::string name_;
  DirectoryId directory_ = kNoDirectory;
  std::string base_;
  std::string temporary_;  // empty: written into directly
  FileId file_ = kNoFile;
  std::optional<FileInfo> existing_;
  std::string buffer_;
  IoStatus status_ = kIoOk;
  std::string warning_;
  bool writeThrough_ = false;
  std::uint64_t written_ = 0;       // to the temporary file
  std::uint64_t flushStarted_ = 0;  // the bytes already on their way to the disk
};

}  // namespace hexmend
