// The files signing reads whole: the patch, as Ed25519 signs a message in
// one piece, and the small key and signature files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patchfile/line_reader.h"
#include "patchfile/record_interpreter.h"
#include "patchfile/writer.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

// A patch's bytes, whole in memory, read into memory never filled first,
// with room for a line end more.
class WholePatch {
 public:
  std::string_view View() const { return {data_.get(), size_}; }
  // Leaves out the bytes [from, until).
  void Erase(std::size_t from, std::size_t until);
  // Ends the last line, where it does not end, with CR LF.
  void EndLastLine();

  // Every byte of the patch the reader has open, from its start, whatever
  // the reader's position; the problem in the kit's words, or empty.
  std::string Read(LineReader& reader, const std::string& name);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A key or signature file, whole; the problem in the kit's words, or empty.
std::string ReadKeyFile(FileSystem& files, const std::string& name, std::string& text);

// Where the patch's last line starts, where it is a signature line: the
// reader's position is kept. Nothing where it is not, or the end cannot be read.
std::optional<std::uint64_t> SignatureLineAt(LineReader& reader);

// Passes the records on to `inner` and keeps the place of each signature
// line among them, last or not, for a patch written from them to leave out.
class SignatureLinesFinder final : public ForwardingSink {
 public:
  SignatureLinesFinder(RecordSink& inner, LineReader& reader)
      : ForwardingSink(inner), reader_(reader) {}
  bool Comment(std::string_view text) override;
  // Once the records are read, the signature lines, line ends included, in
  // the patch's order; a last line after the end of the text among them.
  std::vector<LineReplacement> LeftOut();

 private:
  LineReader& reader_;
  std::vector<LineReplacement> lines_;
};

// "hexmend-kit: note: the signature of p.hxp does not carry over; sign the
// new patch", for the commands that write another patch from a signed one.
void NoteSignatureDropped(TextOutput& errors, const std::string& patch);

}  // namespace hexmend::kit
