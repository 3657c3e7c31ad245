/*
 * Builds one dump row: prefix, address, the hexadecimal column, then the same bytes as text.
 * Colour is written per run of marked bytes, with inRun telling whether a run is open, and each
 * column closes its last run before it ends. Without a colour the layout is the same, with no
 * escapes.
 */
#include "kit/show/hex_rows.h"

#include "patchfile/writer.h"

namespace hexmend::kit {

std::string Hex8(std::uint64_t value) { return HexDigits(value, 8); }

// One row as `hexdump -C` shows it, behind its prefix: the marked bytes in
// the colour, in both columns.
std::string RowText(char prefix, std::uint64_t row, const RowBytes& bytes, const RowMarks& marked,
                    std::string_view colour, std::string_view reset) {
  const bool coloured = !colour.empty();
  std::string text;
  if (coloured && prefix != ' ') {
    text += std::string(colour) + prefix + std::string(reset);
  } else {
    text += prefix;
  }
  // `row` counts rows, not bytes: row 2 starts at address 32, shown as 00000020.
  text += Hex8(row * kRow) + "  ";
  std::string ascii;
  bool inRun = false;
  // Compares with inRun, so it must be called before inRun is updated.
  const auto mark = [&](std::string& into, bool on) {
    if (!coloured || on == inRun) return;
    into += on ? colour : reset;
  };
  for (std::size_t i = 0; i < kRow; ++i) {
    const int byte = bytes[i];
    // Both special values are negative, so a mark on them is ignored.
    const bool on = marked[i] && byte >= 0;
    if (byte == kPastEnd) {
      mark(text, false);
      inRun = false;
      text += "   ";
    } else {
      // A run of marked bytes is one span, blanks between them included.
      if (on != inRun) {
        mark(text, on);
        inRun = on;
      }
      text += byte == kUnknown ? std::string("..") : HexDigits(static_cast<unsigned>(byte), 2);
      // Looks one byte ahead so that the run ends before the blank, not after it.
      const bool nextOn = i + 1 < kRow && marked[i + 1] && bytes[i + 1] >= 0;
      if (inRun && !nextOn) {
        mark(text, false);
        inRun = false;
      }
      text += ' ';
    }
    if (i == 7) text += ' ';
  }
  inRun = false;
  // Past the end the text column just stops, while the hexadecimal one is padded.
  for (std::size_t i = 0; i < kRow && bytes[i] != kPastEnd; ++i) {
    const bool on = marked[i] && bytes[i] >= 0;
    if (on != inRun) {
      mark(ascii, on);
      inRun = on;
    }
    const int byte = bytes[i];
    ascii += byte >= 32 && byte <= 126 ? static_cast<char>(byte) : byte == kUnknown ? ' ' : '.';
  }
  if (inRun) mark(ascii, false);
  return text + " |" + ascii + "|\n";
}

}  // namespace hexmend::kit
