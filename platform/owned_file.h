// A file a seam call opened, closed with its owner unless handed on.
#pragma once

#include "platform/file_system.h"

namespace hexmend {

class OwnedFile {
 public:
  explicit OwnedFile(FileSystem& files) : files_(files) {}
  ~OwnedFile() { (void)Close(); }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;

  FileSystem& Files() const { return files_; }
  FileId Handle() const { return file_; }
  bool Open() const { return file_ != kNoFile; }
  // Where the seam call that opens the file puts it.
  FileId& Slot() { return file_; }
  // Hands the file to a new owner, which closes it.
  FileId Release() {
    const FileId file = file_;
    file_ = kNoFile;
    return file;
  }
  IoStatus Close() {
    if (file_ == kNoFile) return kIoOk;
    return files_.Close(Release());
  }

 private:
  FileSystem& files_;
  FileId file_ = kNoFile;
};

}  // namespace hexmend
