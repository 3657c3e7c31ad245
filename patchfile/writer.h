// The patch file's text as it is written: the header lines and records in
// the form hexmend reads, CR LF line ends, hexadecimal in upper case.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patchfile/fields.h"
#include "patchfile/header.h"
#include "patchfile/line_reader.h"
#include "platform/text_output.h"

namespace hexmend {

// Why a text cannot stand as one line of a patch file, or empty.
std::string_view ProblemAsLine(std::string_view text);

std::string HeaderText(const PatchHeader& header);
// "OFS:", "OLD:" and "NEW:" lines.
std::string RecordText(std::uint32_t offset, std::span<const std::uint8_t> oldBytes,
                       std::span<const std::uint8_t> newBytes);
// The most characters a record's lines take.
inline constexpr std::size_t kMostRecordText = 32 + 2 * 3 * kMaxRecordBytes;
// The same lines, written at `at`, which has room for kMostRecordText
// characters; returns their end. For writing millions of records.
char* PutRecordText(char* at, std::uint32_t offset, std::span<const std::uint8_t> oldBytes,
                    std::span<const std::uint8_t> newBytes);
// The same lines at the end of `text`, which keeps its storage from record to
// record.
void AppendRecordText(std::string& text, std::uint32_t offset,
                      std::span<const std::uint8_t> oldBytes,
                      std::span<const std::uint8_t> newBytes);
// A number as an OFS line writes it: "1F00".
std::string HexNumber(std::uint64_t value);
// A number in `width` upper-case hexadecimal digits at the least, zeros in
// front: "00001F00" for a width of 8, as a dump's addresses and bytes show.
std::string HexDigits(std::uint64_t value, std::size_t width);
// Bytes as a byte list: "75 0E".
std::string HexList(std::span<const std::uint8_t> bytes);

// A line's new text: the line that starts at `position`, as LineReader's
// Position gives it, keeps its line end. Or, inserted, whole lines put
// before that line, each with its CR LF. Or, with `dropUntil`, the bytes
// from `position` up to it left out.
struct LineReplacement {
  std::uint64_t position = 0;
  std::string text;
  bool inserted = false;
  std::uint64_t dropUntil = 0;

  static LineReplacement LeavingOut(std::uint64_t from, std::uint64_t until) {
    return {from, {}, false, until};
  }
};

// How a copy of the patch file ended: 0, or the first failure and whether
// it was reading the patch or writing the output.
struct CopyStatus {
  IoStatus status = kIoOk;
  bool writing = false;
  bool Failed() const { return status.Failed(); }
  bool ReadFailed() const { return status.Failed() && !writing; }
};

// Writes the patch file the reader reads, every byte of it (line ends, a
// Ctrl-Z and what follows it included), with the text of the lines that
// start at the replacements' positions, in ascending order, put in their
// place.
CopyStatus CopyWithLinesReplaced(LineReader& reader, const std::vector<LineReplacement>& lines,
                                 TextOutput& out);

}  // namespace hexmend
