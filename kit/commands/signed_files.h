// The files signing reads whole: the patch, as Ed25519 signs a message in
// one piece, and the small key and signature files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "patchfile/line_reader.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

// Every byte of the patch the reader has open, from its start, whatever
// the reader's position; the problem in the kit's words, or empty.
std::string ReadWholePatch(LineReader& reader, const std::string& name, std::string& bytes);

// A key or signature file, whole; the problem in the kit's words, or empty.
std::string ReadKeyFile(FileSystem& files, const std::string& name, std::string& text);

// Where the patch's last line starts, where it is a signature line: the
// reader's position is kept. Nothing where it is not, or the end cannot be read.
std::optional<std::uint64_t> SignatureLineAt(LineReader& reader);

// "hexmend-kit: note: the signature of p.hxp does not carry over; sign the
// new patch", for the commands that write another patch from a signed one.
void NoteSignatureDropped(TextOutput& errors, const std::string& patch);

}  // namespace hexmend::kit
