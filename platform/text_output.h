// Where the companion tool's reports and patches go: a stream of text that
// either takes all of it or says why not.
#pragma once

#include <string>
#include <string_view>

#include "platform/io_status.h"

namespace hexmend {

class TextOutput {
 public:
  virtual ~TextOutput() = default;
  virtual IoStatus Write(std::string_view text) = 0;
};

// Standard output or standard error, written through unbuffered.
class DescriptorOutput final : public TextOutput {
 public:
  explicit DescriptorOutput(int fd) : fd_(fd) {}
  IoStatus Write(std::string_view text) override;

 private:
  int fd_;
};

// A file that appears whole or not at all: the text goes to a temporary
// file beside it, which Commit flushes to disk and renames onto the name.
// An output that is never committed is removed.
class AtomicFileOutput final : public TextOutput {
 public:
  AtomicFileOutput() = default;
  ~AtomicFileOutput() override;
  AtomicFileOutput(const AtomicFileOutput&) = delete;
  AtomicFileOutput& operator=(const AtomicFileOutput&) = delete;

  IoStatus Open(const std::string& name);
  IoStatus Write(std::string_view text) override;
  IoStatus Commit();

 private:
  IoStatus Flush();

  std::string name_;
  std::string temporary_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace hexmend
