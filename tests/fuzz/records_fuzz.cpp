// The whole record phase on an in-memory working copy against the plain
// model: the same outcome, the same comment lines shown, and where every
// record applied the same bytes. Input: two bytes of copy size (up to 64 KiB,
// so records may cross the groups' edges), then the records' text; the
// input's length picks the batch's limits, from a record a batch up, and the
// group buffer's size.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/apply_records.h"
#include "engine/console_front.h"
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
  constexpr std::size_t kScratchSizes[] = {30000, 25, 64};
  std::vector<std::uint8_t> scratch(kScratchSizes[size % 3]);
  const BatchLimits limits =
      size % 4 == 0 ? BatchLimits{} : BatchLimits{size % 5 * 200, 1 + size / 4 % 8};
  ConsoleFront front(console);
  const RecordsResult result =
      ApplyRecords(front, reader, work, static_cast<std::int32_t>(copySize), scratch, limits);
  if (result.failed.Failed()) std::abort();
  const std::string_view fault = result.refusal.message;

  const model::RecordsResult expected = model::ApplyRecords(model::Lines(records), copy);
  if (fault != expected.message) std::abort();
  if (fault.empty() && files.Contents("work") != expected.bytes) std::abort();
  if (console.Output() != expected.shown) std::abort();
  return 0;
}
