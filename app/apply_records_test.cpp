#include "app/apply_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/model.h"
#include "tests/memory_file_system.h"
#include "tests/patch_files.h"
#include "tests/recording_console.h"
#include "tests/scratch_dir.h"

namespace hexmend {
namespace {

using testing::MemoryFileSystem;
using testing::RecordingConsole;

constexpr std::string_view kWrongOffset = "Error in patch file - wrong offset!!!";
constexpr std::string_view kNoMatch = "Bytes not match!!!";

std::string Repeat(std::string_view item, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : " ") + std::string(item);
  return text;
}

// The 16 bytes 00 01 .. 0F, so every record has known old bytes.
const std::string kSixteen = testing::CountingBytes(16);

struct RecordsRun {
  std::string fault;  // empty when every record applied
  std::string console;
  std::string work;
};

RecordsRun Apply(const std::string& records, const std::string& work, std::int32_t expectedSize) {
  MemoryFileSystem files;
  files.AddFile("patch", records);
  files.AddFile("work", work);
  RecordingConsole console;
  LineReader reader(files);
  EXPECT_EQ(reader.Open("patch"), kIoOk);
  BinaryFile file(files);
  file.Bind("work");
  EXPECT_EQ(file.OpenForUpdate(), kIoOk);
  std::array<std::uint8_t, 30000> scratch{};
  RecordsRun run;
  run.fault = ApplyRecords(console, reader, file, expectedSize, scratch);
  run.console = console.Output();
  run.work = *files.Contents("work");
  return run;
}

struct RecordsCase {
  const char* name;
  std::vector<std::string> lines;
  std::string_view fault;  // empty: Completed
  std::string after;       // the copy's bytes
  std::string console = {};
  std::string before = kSixteen;
};

// What the records do to the working copy and the screen; the grammar's
// every fault and line is tested with the format.
TEST(ApplyRecordsTest, AppliesRecordsAndStopsAtTheFirstFault) {
  const std::vector<RecordsCase> cases = {
      {"no records", {}, {}, kSixteen},
      {"one record",
       {"OFS: 2", "OLD: 02 03", "NEW: AA BB"},
       {},
       testing::Patched(kSixteen, 2, "\xAA\xBB")},
      {"records in file order, the second on the first's result",
       {"OFS: 0", "OLD: 00 01", "NEW: 10 11", "OFS: 1", "OLD: 11 02", "NEW: 21 22"},
       {},
       testing::Patched(kSixteen, 0, "\x10\x21\x22")},
      {"a comment between lines of a record is shown",
       {"#First change", "OFS: 0", "# between", "OLD: 00", "#", "NEW: 7F"},
       {},
       testing::Patched(kSixteen, 0, "\x7F"),
       "First change\n between\n\n"},
      {"a record cut short after OLD:", {"OFS: 3", "OLD: 03"}, {}, kSixteen},
      {"a full record then a cut one",
       {"OFS: 3", "OLD: 03", "NEW: 33", "OFS: 4"},
       {},
       testing::Patched(kSixteen, 3, "\x33")},
      {"a 25-byte record",
       {"OFS: 0", "OLD: " + Repeat("00", 25), "NEW: " + Repeat("01", 25)},
       {},
       std::string(25, '\x01') + std::string(7, '\0'),
       "",
       std::string(32, '\0')},
      {"an offset with its top bit set reads nothing",
       {"OFS: 80000000", "OLD: 00"},
       kWrongOffset,
       kSixteen},
      {"old bytes running past the end", {"OFS: E", "OLD: 0E 0F 00"}, kWrongOffset, kSixteen},
      {"old bytes that differ", {"OFS: 1", "OLD: 01 03", "NEW: 00 00"}, kNoMatch, kSixteen},
      {"a fault after applied records keeps them in the copy",
       {"OFS: 0", "OLD: 00", "NEW: AA", "OFS: 1", "OLD: 01", "NEW: BB", "OFS: 2", "OLD: 99",
        "NEW: CC"},
       kNoMatch,
       testing::Patched(kSixteen, 0, "\xAA\xBB")},
  };
  for (const RecordsCase& c : cases) {
    const RecordsRun run =
        Apply(testing::PatchText(c.lines), c.before, static_cast<std::int32_t>(c.before.size()));
    EXPECT_EQ(run.fault, c.fault) << c.name;
    EXPECT_EQ(run.work, c.after) << c.name;
    EXPECT_EQ(run.console, c.console) << c.name;
  }
}

TEST(ApplyRecordsTest, TwoRecordsAtOneOffsetChainTheirBytes) {
  const std::string records =
      testing::PatchText({"OFS: 4", "OLD: 04", "NEW: 40", "OFS: 4", "OLD: 04", "NEW: 41"});
  const RecordsRun stale = Apply(records, kSixteen, 16);
  EXPECT_EQ(stale.fault, kNoMatch);
  EXPECT_EQ(stale.work, testing::Patched(kSixteen, 4, "\x40"));

  const RecordsRun chained =
      Apply(testing::PatchText({"OFS: 4", "OLD: 04", "NEW: 40", "OFS: 4", "OLD: 40", "NEW: 41"}),
            kSixteen, 16);
  EXPECT_EQ(chained.fault, "");
  EXPECT_EQ(chained.work, testing::Patched(kSixteen, 4, "\x41"));
}

TEST(ApplyRecordsTest, AnEmptyCopyTakesNoRecord) {
  const RecordsRun run = Apply(testing::PatchText({"OFS: 0", "OLD: 00", "NEW: 01"}), "", 0);
  EXPECT_EQ(run.fault, kWrongOffset);
  EXPECT_EQ(run.work, "");
}

// Records in every order a patch may hold them, on a copy many windows long,
// against the plain model: dense and ascending (as make writes them), across
// window edges, going down, scattered, and overlapping earlier records' new
// bytes; a few old lists are wrong on purpose.
TEST(ApplyRecordsTest, RecordsInAnyOrderSeeTheBytesEarlierRecordsLeft) {
  std::mt19937 random(20261222);
  const std::size_t size = 200000;
  std::string copy(size, '\0');
  for (char& byte : copy) byte = static_cast<char>(random());
  for (int trial = 0; trial < 250; ++trial) {
    std::string state = copy;
    std::vector<std::string> lines;
    std::uint64_t position = random() % size;
    std::uint64_t group = 0;
    for (int record = 0; record < 300; ++record) {
      std::size_t count = 1 + random() % 25;
      switch (trial % 5) {
        case 0: position += random() % 100; break;                   // dense, ascending
        case 1: position = position + 40000 - random() % 80; break;  // a window apart
        case 2: position -= std::min<std::uint64_t>(position, random() % 100); break;  // down
        case 3: position = random() % size; break;                                     // anywhere
        default: {
          // A window, a change at its far end and one near its start, then a
          // record far from the last that runs over the window's end.
          constexpr std::uint64_t kSteps[] = {0, 10, 29990, 100, 29992};
          if (record % 5 == 0) group = 10 + random() % (size - 40000);
          position = group + kSteps[record % 5];
          if (record % 5 == 4) count = 20;
        }
      }
      if (trial % 5 != 4 && random() % 8 == 0 && position >= 10) position -= 10;  // overlapping
      position %= size;
      count = std::min<std::size_t>(count, size - position);
      std::string oldList, newList;
      for (std::size_t i = 0; i < count; ++i) {
        auto old = static_cast<std::uint8_t>(state[position + i]);
        if (random() % 2000 == 0) old ^= 1;  // now and then a record that cannot apply
        const auto fresh = static_cast<std::uint8_t>(random());
        char item[4];
        std::snprintf(item, sizeof item, "%02X", old);
        oldList += (i ? " " : "") + std::string(item);
        std::snprintf(item, sizeof item, "%02X", fresh);
        newList += (i ? " " : "") + std::string(item);
        state[position + i] = static_cast<char>(fresh);
      }
      char offset[16];
      std::snprintf(offset, sizeof offset, "OFS: %X", static_cast<unsigned>(position));
      lines.insert(lines.end(), {offset, "OLD: " + oldList, "NEW: " + newList});
    }
    const std::string text = testing::PatchText(lines);
    const model::RecordsResult expected = model::ApplyRecords(model::Lines(text), copy);
    const RecordsRun run = Apply(text, copy, static_cast<std::int32_t>(size));
    ASSERT_EQ(run.fault, expected.message) << "trial " << trial;
    ASSERT_EQ(run.work == expected.bytes, true) << "trial " << trial;
  }
}

TEST(ApplyRecordsTest, AShortWriteOfNewBytesIsAFatalStop) {
  MemoryFileSystem files;
  files.AddFile("patch", testing::PatchText({"#writing", "OFS: 1", "OLD: 01", "NEW: 11"}));
  files.AddFile("work", kSixteen);
  RecordingConsole console;
  LineReader reader(files);
  BinaryFile work(files);
  work.Bind("work");
  ASSERT_EQ(reader.Open("patch"), kIoOk);
  ASSERT_EQ(work.OpenForUpdate(), kIoOk);
  files.FillDisk();
  std::array<std::uint8_t, 25> scratch{};
  try {
    (void)ApplyRecords(console, reader, work, 16, scratch);
    ADD_FAILURE() << "no fatal stop";
  } catch (const testing::FatalStop& stop) {
    EXPECT_EQ(stop.status, 101);
  }
  EXPECT_TRUE(console.Output().starts_with("writing\nRuntime error 101 at 0003:"))
      << console.Output();
  EXPECT_TRUE(testing::EndsWithFatalReport(console.Output(), 101));
}

}  // namespace
}  // namespace hexmend
