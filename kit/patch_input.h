// The patch file a command reads. A regular file is read where it is;
// standard input ("-"), a FIFO or a device is first copied into an unnamed
// scratch file, so every input can be read twice in constant memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/kit_words.h"
#include "patchfile/line_reader.h"
#include "patchfile/record_interpreter.h"
#include "platform/file_system.h"
#include "platform/owned_file.h"
#include "platform/text_output.h"

namespace hexmend::kit {

// Opens the patch for `reader`; what keeps it from being read as hexmend
// reads it, in the kit's words ("cannot read p.hxp: ..." or "p.hxp: lines
// end in LF only; ..."), or empty.
std::string OpenPatch(FileSystem& files, const std::string& name, LineReader& reader);

// Whether a write into the command's output failed: the runner words that,
// with the output's name, and the command says nothing of it.
inline bool OutputFailed(const TextOutput& out) { return out.FirstFailure().Failed(); }

// Opens a regular file the command only reads, and gives its size; why it
// cannot, in the kit's words, or empty.
std::string OpenInput(FileSystem& files, const std::string& name, FileId& file,
                      std::uint64_t& size);

// A file the kit only reads, opened as OpenInput opens it and closed with
// its owner.
class InputFile {
 public:
  explicit InputFile(FileSystem& files) : file_(files) {}

  // The problem in the kit's words, or empty; `size` the file's.
  std::string Open(const std::string& name, std::uint64_t& size) {
    return OpenInput(file_.Files(), name, file_.Slot(), size);
  }
  FileId Handle() const { return file_.Handle(); }

 private:
  OwnedFile file_;
};

// Why lines that start with `bytes` would not read as the patch's lines in
// hexmend, or empty: a UTF-8 byte order mark, LF or CR CR LF line ends.
std::string_view LineEndProblem(std::string_view bytes);

}  // namespace hexmend::kit
