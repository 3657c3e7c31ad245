/*
 * Fills spools with generated records over an in-memory file system and compares what comes back
 * with the originals in reverse. One test covers the empty, the small and the spilled spool, with
 * full and early-stopped visits; the other fills the disk and expects the failure to last.
 */
#include "kit/store/record_spool.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/memory_file_system.h"

namespace hexmend::kit {
namespace {

using testing::MemoryFileSystem;

struct Spooled {
  std::uint32_t offset;
  std::vector<std::uint8_t> oldBytes;
  std::vector<std::uint8_t> newBytes;
};

std::vector<Spooled> RandomRecords(std::size_t count) {
  // Seeding with the count makes the same records on every run, so a failing case can be repeated.
  std::mt19937 random(static_cast<unsigned>(count));
  std::vector<Spooled> records(count);
  for (Spooled& record : records) {
    record.offset = static_cast<std::uint32_t>(random());
    // From 1 to 25 bytes, with old and new of equal length, as Add takes one count for both.
    const std::size_t bytes = 1 + random() % 25;
    for (std::size_t i = 0; i < bytes; ++i) {
      record.oldBytes.push_back(static_cast<std::uint8_t>(random()));
      record.newBytes.push_back(static_cast<std::uint8_t>(random()));
    }
  }
  return records;
}

// Records in memory only, and in many blocks of the scratch file: each comes
// back once, exactly, the last first; and the visit stops where it is told.
TEST(RecordSpoolTest, GivesTheRecordsBackLastFirst) {
  // At about 13 bytes a side an entry takes some 32 bytes, so 120000 records come to about 3.8
  // million bytes and fill several blocks of 1 MiB.
  for (const std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{120000}}) {
    const std::vector<Spooled> records = RandomRecords(count);
    for (const std::size_t stopAfter : {count, count / 2}) {
      MemoryFileSystem files;
      RecordSpool spool(files);
      for (const Spooled& record : records)
        ASSERT_TRUE(spool.Add(record.offset, record.oldBytes, record.newBytes));
      std::size_t next = count;
      std::size_t visited = 0;
      ASSERT_TRUE(spool.VisitBackwards([&](const SpooledRecord& record) {
        // One record too many would wrap `next` below zero, and `at` would throw instead of
        // reading outside the vector.
        const Spooled& expected = records.at(--next);
        EXPECT_EQ(record.offset, expected.offset);
        EXPECT_TRUE(std::ranges::equal(record.oldBytes, expected.oldBytes));
        EXPECT_TRUE(std::ranges::equal(record.newBytes, expected.newBytes));
        return ++visited < stopAfter;
      }));
      // The visitor has seen a record before it can refuse more, hence at least 1, unless there
      // are none: a count of 0 gives min(0, 1) = 0.
      EXPECT_EQ(visited, std::min<std::size_t>(count, std::max<std::size_t>(stopAfter, 1)));
    }
  }
}

TEST(RecordSpoolTest, AScratchFileThatCannotBeWrittenIsItsFailure) {
  MemoryFileSystem files;
  files.FillDisk();
  RecordSpool spool(files);
  // The disk is first touched when a block is full, so a few records would not show the failure.
  const std::vector<Spooled> records = RandomRecords(120000);
  bool added = true;
  for (const Spooled& record : records) {
    added = spool.Add(record.offset, record.oldBytes, record.newBytes);
    if (!added) break;
  }
  EXPECT_FALSE(added);
  EXPECT_EQ(spool.Failure(), StatusFromErrno(ENOSPC));
  EXPECT_FALSE(spool.VisitBackwards([](const SpooledRecord&) { return true; }));
}

}  // namespace
}  // namespace hexmend::kit
