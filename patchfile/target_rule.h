// What lines 3 and 4 of a patch demand of the file they name, as hexmend
// applies it: the file opened for update under its lock through its
// directory, not the working copy itself and no mount point, of the size
// line 4 gives, in a directory that can hold the working copy and let it take
// the target's name. The run and the kit's check both go through here, so
// check refuses exactly what the run refuses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "patchfile/line_reader.h"
#include "platform/binary_file.h"
#include "platform/file_system.h"

namespace hexmend {

enum class TargetVerdict {
  Accepted,     // the run makes its working copy and applies the records
  HeaderFault,  // line 3 or 4 cannot be read
  NotFound,     // "File NAME not found!!!"
  WrongSize,    // "Wrong size of NAME!!!"
  Stop,         // the run stops with a runtime error
};

class TargetFile {
 public:
  explicit TargetFile(FileSystem& files) : files_(files), file_(files) {}
  // Closes what is still open, quietly.
  ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Reads line 3, opens the file it names (or `name`, where given) as the run
  // does, reads line 4, compares the size and tests what the working copy
  // needs that can be known without writing. The file stays open and locked.
  TargetVerdict Open(LineReader& reader, const std::string* name = nullptr);

  // The name as line 3 or the caller gave it.
  const std::string& Name() const { return name_; }
  // Lines 3 and 4 as read, where they were.
  const std::string& TargetLine() const { return line3_; }
  std::string_view SizeLine() const { return line4_.View(); }
  // HeaderFault, NotFound, WrongSize: the refusal in hexmend's words, the
  // name shown safely, without a line end.
  std::string Refusal() const;
  // Stop: the status the run stops with.
  IoStatus StopStatus() const { return stop_; }
  // Stop: the step that failed, in a few words ("make the working copy").
  std::string_view StopCall() const { return stopCall_; }
  // NotFound: why the file could not be opened for update, or 0 where the
  // name leads to the working copy.
  IoStatus NotFoundStatus() const { return notFound_; }
  // Whether line 4 was read and compared with the open file's size.
  bool Measured() const { return measured_; }
  std::int32_t ExpectedSize() const { return expectedSize_; }
  const FileInfo& Info() const { return info_; }
  const FileInfo& PatchFileInfo() const { return patchFile_; }
  DirectoryId Directory() const { return directory_; }
  BinaryFile& File() { return file_; }
  // Closes the file, and so its lock, and the directory; the file's status.
  IoStatus Close();

 private:
  TargetVerdict Stopping(IoStatus status, std::string_view call);
  TargetVerdict Unopened(IoStatus status);

  FileSystem& files_;
  BinaryFile file_;
  DirectoryId directory_ = kNoDirectory;
  std::string name_;
  std::string line3_;
  ShortText line4_;
  TargetVerdict verdict_ = TargetVerdict::Accepted;
  std::string_view headerFault_;
  IoStatus stop_;
  std::string_view stopCall_;
  IoStatus notFound_;
  bool measured_ = false;
  std::int32_t expectedSize_ = 0;
  FileInfo info_;
  FileInfo patchFile_;
};

}  // namespace hexmend
