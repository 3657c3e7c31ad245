// Reads the patch file line by line under DOS text rules: CR or CR LF ends a
// line, a LF alone is an ordinary character, Ctrl-Z ends the text for good,
// and a line is cut at 255 characters.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "patchfile/short_text.h"
#include "platform/file_system.h"

namespace hexmend {

class LineReader {
 public:
  explicit LineReader(FileSystem& files) : files_(files) {}
  // A reader still open is closed quietly; Close reports a failure.
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  IoStatus Open(const std::string& name);
  // Reads a file that is open already, from its start, and closes it in the end.
  void Adopt(FileId file);
  // Where the next line starts, as a byte position in the file.
  std::uint64_t Position() const { return filePosition_ - (tail_ - head_); }
  // Goes on reading from a position that Position gave.
  void MoveTo(std::uint64_t position);
  // The next bytes from the position on, without taking them: `count` of
  // them (at most 64 KiB), fewer only where the file ends first.
  IoStatus PeekBytes(std::size_t count, std::span<const std::uint8_t>& bytes);
  // At the end of the text gives an empty line with status 0, every time.
  IoStatus ReadLine(ShortText& line);
  // True at the physical end or before a Ctrl-Z.
  IoStatus AtEnd(bool& atEnd);
  // The patch file's bytes as they stand at the position, for a copy of its
  // text; what one read gives, 0 only at the end.
  IoStatus ReadBytes(std::uint64_t position, std::span<std::uint8_t> into, std::size_t& got);
  // The open patch file's identity.
  IoStatus Describe(FileInfo& info);
  IoStatus Close();

 private:
  static constexpr int kEnd = -1;

  // The next byte without taking it, or kEnd at the physical end.
  IoStatus Peek(int& byte);
  void Take() { ++head_; }
  IoStatus SkipLineEnd();

  FileSystem& files_;
  FileId file_ = kNoFile;
  std::uint64_t filePosition_ = 0;  // of the byte after the buffered ones
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  std::array<std::uint8_t, 64 * 1024> buffer_{};
};

}  // namespace hexmend
