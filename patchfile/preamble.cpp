#include "patchfile/preamble.h"

namespace hexmend {

PreambleRead ReadPreamble(LineReader& reader, Preamble& preamble) {
  PreambleRead read;
  read.headerFault = ReadPatchHeader(reader, preamble.header);
  if (!read.headerFault.empty()) return read;
  preamble.line5At = reader.Position();
  read.sumsUnreadable =
      ReadSumLines(reader, preamble.sums, &preamble.sumsAt, &preamble.sumsLookalike).Failed();
  return read;
}

}  // namespace hexmend
