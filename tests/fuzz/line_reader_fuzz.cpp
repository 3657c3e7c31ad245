// The line reader against the plain model of DOS text lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "patchfile/line_reader.h"
#include "tests/fuzz/model.h"
#include "tests/memory_file_system.h"

// Puts the input into an in-memory file, reads it through LineReader until AtEnd reports the end,
// and aborts unless the lines equal model::Lines. The loop asks AtEnd before each ReadLine, since
// an empty line is also a valid line and cannot mark the end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hexmend;
  const std::string text(reinterpret_cast<const char*>(data), size);
  testing::MemoryFileSystem files;
  files.AddFile("patch", text);
  LineReader reader(files);
  if (reader.Open("patch").Failed()) std::abort();
  std::vector<std::string> lines;
  ShortText line;
  for (;;) {
    bool atEnd = false;
    if (reader.AtEnd(atEnd).Failed()) std::abort();
    if (atEnd) break;
    if (reader.ReadLine(line).Failed()) std::abort();
    lines.emplace_back(line.View());
    if (lines.size() > size + 1) std::abort();  // it must come to an end
  }
  // One read past the end must succeed and leave the line empty.
  if (reader.ReadLine(line).Failed() || !line.Empty()) std::abort();
  if (lines != model::Lines(text)) std::abort();
  if (reader.Close().Failed()) std::abort();
  return 0;
}
