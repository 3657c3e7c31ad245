// Text held back until it can be written in its place, or read back: in
// memory while it is small, then in the kit's unnamed scratch file, so any
// amount of it costs constant memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/store/scratch_file.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

class Spool final : public TextOutput {
 public:
  explicit Spool(FileSystem& files) : scratch_(files) {}
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  IoStatus Write(std::string_view text) override;
  IoStatus Finish() override { return status_; }
  bool Empty() const { return Size() == 0; }
  // Where the next text written will stand, for ReadAt.
  std::uint64_t Size() const { return size_ + held_.size(); }
  // The `length` characters written at `at`, one Write's text or part of it.
  IoStatus ReadAt(std::uint64_t at, std::size_t length, std::string& text);
  // Writes all of the spooled text into `out`, and empties the spool.
  IoStatus MoveTo(TextOutput& out);
  // What failed: making or writing the scratch file, or 0.
  IoStatus Failure() const { return status_; }
  IoStatus FirstFailure() const override { return status_; }

 private:
  // A Write's text goes to the scratch file whole, with what is held.
  static constexpr std::size_t kHeld = 1 << 20;

  ScratchFile scratch_;
  std::string held_;
  std::uint64_t size_ = 0;  // in the scratch file
  IoStatus status_ = kIoOk;
};

}  // namespace hexmend::kit
