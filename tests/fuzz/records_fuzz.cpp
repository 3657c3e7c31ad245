// The whole record phase on an in-memory working copy against the plain
// model: the same bytes, the same outcome, the same comment lines shown.
// Input: two bytes of copy size (up to 64 KiB, so records may cross the
// write-back window's edges), then the records' text.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/apply_records.h"
#include "tests/fuzz/model.h"
#include "tests/memory_file_system.h"
#include "tests/recording_console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hexmend;
  if (size < 2) return 0;
  const std::size_t copySize = (std::size_t{data[0]} | (std::size_t{data[1]} << 8));
  std::string copy(copySize, '\0');
  for (std::size_t i = 0; i < copySize; ++i) copy[i] = static_cast<char>(i * 7);
  const std::string records(reinterpret_cast<const char*>(data + 2), size - 2);

  testing::MemoryFileSystem files;
  files.AddFile("patch", records);
  files.AddFile("work", copy);
  testing::RecordingConsole console;
  LineReader reader(files);
  BinaryFile work(files);
  work.Bind("work");
  if (reader.Open("patch").Failed() || work.OpenForUpdate().Failed()) std::abort();
  std::array<std::uint8_t, 30000> scratch{};
  const std::string_view fault =
      ApplyRecords(console, reader, work, static_cast<std::int32_t>(copySize), scratch);

  const model::RecordsResult expected = model::ApplyRecords(model::Lines(records), copy);
  if (fault != expected.message) std::abort();
  if (files.Contents("work") != expected.bytes) std::abort();
  if (console.Output() != expected.shown) std::abort();
  return 0;
}
