#include "engine/apply_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/console_front.h"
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

// The patch and the working copy, opened on a memory file system.
struct OpenedRun {
  OpenedRun(const std::string& patch, const std::string& copy) {
    files.AddFile("patch", patch);
    files.AddFile("work", copy);
    work.Bind("work");
    EXPECT_EQ(reader.Open("patch"), kIoOk);
    EXPECT_EQ(work.OpenForUpdate(), kIoOk);
  }
  std::string Copy() const { return *files.Contents("work"); }

  MemoryFileSystem files;
  RecordingConsole console;
  LineReader reader{files};
  BinaryFile work{files};
};

// The records applied with hexmend's console as the front: a failed call
// ends as its fatal stop.
std::string_view ApplyOnConsole(Console& console, LineReader& reader, BinaryFile& work,
                                std::int32_t expectedSize, std::span<std::uint8_t> scratch,
                                BatchLimits limits = {}) {
  ConsoleFront front(console);
  const RecordsResult result = ApplyRecords(front, reader, work, expectedSize, scratch, limits);
  if (result.failed.Failed()) console.FatalIoStop(result.failed.status, result.failed.site);
  return result.refusal.message;
}

RecordsRun Apply(const std::string& records, const std::string& work, std::int32_t expectedSize,
                 BatchLimits limits = {}, std::size_t scratchSize = 30000) {
  OpenedRun opened(records, work);
  std::vector<std::uint8_t> scratch(scratchSize);
  RecordsRun run;
  run.fault =
      ApplyOnConsole(opened.console, opened.reader, opened.work, expectedSize, scratch, limits);
  run.console = opened.console.Output();
  run.work = opened.Copy();
  return run;
}

// Batches of one record, and of a few records and comments.
constexpr BatchLimits kTinyBatches[] = {{0, 1}, {400, 3}};

struct RecordsCase {
  const char* name;
  std::vector<std::string> lines;
  std::string_view fault;  // empty: Completed
  std::string after = {};  // the copy's bytes, where every record applied
  std::string console = {};
  std::string before = kSixteen;
};

// What the records do to the working copy and the screen, held in batches of
// any size; the grammar's every fault and line is tested with the format.
// After a fault the copy is discarded: only the fault and the comments shown
// before it count.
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
      {"a fault after applied records, with the comments before it shown",
       {"#one", "OFS: 0", "OLD: 00", "NEW: AA", "#two", "OFS: 1", "OLD: 01", "NEW: BB", "#three",
        "OFS: 2", "# still before it", "OLD: 99", "# after it", "NEW: CC", "#never"},
       kNoMatch,
       {},
       "one\ntwo\nthree\n still before it\n"},
      {"a mismatch late in the file but early in the copy is the one reported",
       {"OFS: 9", "OLD: 09", "NEW: 90", "#shown", "OFS: 1", "OLD: 77", "NEW: 10", "#not shown",
        "OFS: 5", "OLD: 55", "NEW: 50"},
       kNoMatch,
       {},
       "shown\n"},
      {"a record whose new bytes are faulty is proved first",
       {"#a", "OFS: 3", "OLD: 33", "#b", "NEW: 3"},
       kNoMatch,
       {},
       "a\n"},
      {"a record cut short after OLD: is proved",
       {"OFS: 0", "OLD: 00", "NEW: 01", "OFS: 3", "OLD: 04"},
       kNoMatch},
      {"a grammar fault after the records, the comments before it shown",
       {"OFS: 0", "OLD: 00", "NEW: 01", "#before", "OFS: 1", "OLD: 01", "NEW: 11", "OFS: x"},
       "Error in patch file - wrong offset!!!",
       {},
       "before\n"},
      {"a short record after a mismatch",
       {"OFS: 2", "OLD: 03", "NEW: 00", "OFS: F", "OLD: 0F 00"},
       kNoMatch},
  };
  for (const RecordsCase& c : cases) {
    for (const BatchLimits limits : {BatchLimits{}, kTinyBatches[0], kTinyBatches[1]}) {
      const RecordsRun run = Apply(testing::PatchText(c.lines), c.before,
                                   static_cast<std::int32_t>(c.before.size()), limits);
      EXPECT_EQ(run.fault, c.fault) << c.name << ", " << limits.records << " records a batch";
      if (c.fault.empty()) {
        EXPECT_EQ(run.work, c.after) << c.name;
      }
      EXPECT_EQ(run.console, c.console) << c.name << ", " << limits.records << " records a batch";
    }
  }
}

TEST(ApplyRecordsTest, TwoRecordsAtOneOffsetChainTheirBytes) {
  const std::string records =
      testing::PatchText({"OFS: 4", "OLD: 04", "NEW: 40", "OFS: 4", "OLD: 04", "NEW: 41"});
  EXPECT_EQ(Apply(records, kSixteen, 16).fault, kNoMatch);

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

// Records in every order a patch may hold them, on a copy many groups long,
// against the plain model, in batches of every size and with group buffers
// from a record's size up: dense and ascending (as make writes them), across
// group edges, going down, scattered, overlapping earlier records' new bytes,
// and in chains longer than a buffer; now and then a comment, and a few old
// lists wrong on purpose.
TEST(ApplyRecordsTest, RecordsInAnyOrderSeeTheBytesEarlierRecordsLeft) {
  std::mt19937 random(20261222);
  const std::size_t size = 200000;
  std::string copy(size, '\0');
  for (char& byte : copy) byte = static_cast<char>(random());
  constexpr BatchLimits kLimits[] = {{}, kTinyBatches[0], kTinyBatches[1], {4000, 100}};
  constexpr std::size_t kScratchSizes[] = {30000, 25, 100};
  for (int trial = 0; trial < 300; ++trial) {
    std::string state = copy;
    std::vector<std::string> lines;
    std::uint64_t position = random() % size;
    std::uint64_t group = 0;
    for (int record = 0; record < 300; ++record) {
      std::size_t count = 1 + random() % 25;
      switch (trial % 6) {
        case 0: position += random() % 100; break;                   // dense, ascending
        case 1: position = position + 40000 - random() % 80; break;  // a group apart
        case 2: position -= std::min<std::uint64_t>(position, random() % 100); break;  // down
        case 3: position = random() % size; break;                                     // anywhere
        case 4: position += random() % 20; break;  // a chain, each sharing bytes with the last
        default: {
          // A group, a change at its far end and one near its start, then a
          // record far from the last that runs over the group's end.
          constexpr std::uint64_t kSteps[] = {0, 10, 29990, 100, 29992};
          if (record % 5 == 0) group = 10 + random() % (size - 40000);
          position = group + kSteps[record % 5];
          if (record % 5 == 4) count = 20;
        }
      }
      if (trial % 6 < 4 && random() % 8 == 0 && position >= 10) position -= 10;  // overlapping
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
      if (random() % 16 == 0)
        lines.insert(lines.end() - 1 - random() % 3, "#" + std::to_string(record));
    }
    const std::string text = testing::PatchText(lines);
    const model::RecordsResult expected = model::ApplyRecords(model::Lines(text), copy);
    const BatchLimits limits = kLimits[trial % 4];
    const std::size_t scratchSize = kScratchSizes[trial / 4 % 3];
    const RecordsRun run = Apply(text, copy, static_cast<std::int32_t>(size), limits, scratchSize);
    ASSERT_EQ(run.fault, expected.message) << "trial " << trial;
    ASSERT_EQ(run.console, expected.shown) << "trial " << trial;
    if (expected.message.empty()) {
      ASSERT_EQ(run.work == expected.bytes, true) << "trial " << trial;
    }
  }
}

// Five records a group apart on a copy of zeros, in file order from the end.
std::string FiveGroups(std::string_view first = "00") {
  std::vector<std::string> lines;
  for (int i = 4; i >= 0; --i) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "OFS: %X", i * 8192);
    lines.insert(lines.end(),
                 {offset, i == 4 ? "OLD: " + std::string(first) : "OLD: 00", "NEW: 01"});
  }
  return testing::PatchText(lines);
}

TEST(ApplyRecordsTest, ABreakIsHonouredBetweenTheGroupsOfABatch) {
  OpenedRun run(FiveGroups(), std::string(40000, '\0'));
  run.console.RequestBreakAfter(5 + 2);  // one a record, then one a group
  std::array<std::uint8_t, 30000> scratch{};
  try {
    (void)ApplyOnConsole(run.console, run.reader, run.work, 40000, scratch);
    ADD_FAILURE() << "no break";
  } catch (const testing::FatalStop& stop) {
    EXPECT_EQ(stop.status, 255);
  }
  EXPECT_EQ(run.console.Output(), "^C\n");
  // The groups go in offset order: the first two were written, no more.
  const std::string after = run.Copy();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(after[static_cast<std::size_t>(i) * 8192], i < 2) << i;
}

// A write that fails in a group is reported only where no record before it
// in file order fails its proof, whatever order the groups went in.
TEST(ApplyRecordsTest, AFullDiskIsReportedOnlyWhereNoEarlierRecordFails) {
  for (const bool earlierMismatch : {true, false}) {
    OpenedRun run("#shown\r\n" + FiveGroups(earlierMismatch ? "77" : "00"),
                  std::string(40000, '\0'));
    run.files.FillDisk();
    std::array<std::uint8_t, 30000> scratch{};
    try {
      EXPECT_EQ(ApplyOnConsole(run.console, run.reader, run.work, 40000, scratch), kNoMatch);
      EXPECT_TRUE(earlierMismatch);
      EXPECT_EQ(run.console.Output(), "shown\n");
    } catch (const testing::FatalStop& stop) {
      EXPECT_FALSE(earlierMismatch);
      EXPECT_EQ(stop.status, 101);
      EXPECT_TRUE(run.console.Output().starts_with("shown\nRuntime error 101 at 0003:"))
          << run.console.Output();
    }
  }
}

TEST(ApplyRecordsTest, AShortWriteOfNewBytesIsAFatalStop) {
  OpenedRun run(testing::PatchText({"#writing", "OFS: 1", "OLD: 01", "NEW: 11"}), kSixteen);
  run.files.FillDisk();
  std::array<std::uint8_t, 25> scratch{};
  try {
    (void)ApplyOnConsole(run.console, run.reader, run.work, 16, scratch);
    ADD_FAILURE() << "no fatal stop";
  } catch (const testing::FatalStop& stop) {
    EXPECT_EQ(stop.status, 101);
  }
  EXPECT_TRUE(run.console.Output().starts_with("writing\nRuntime error 101 at 0003:"))
      << run.console.Output();
  EXPECT_TRUE(testing::EndsWithFatalReport(run.console.Output(), 101));
}

}  // namespace
}  // namespace hexmend
