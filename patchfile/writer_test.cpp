#include "patchfile/writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "patchfile/header.h"
#include "patchfile/record_interpreter.h"
#include "tests/memory_file_system.h"
#include "tests/string_output.h"

namespace hexmend {
namespace {

using testing::MemoryFileSystem;

struct Record {
  std::uint32_t offset;
  std::vector<std::uint8_t> before;
  std::vector<std::uint8_t> after;
  // Compares the offset and both byte lists, so comparing two vectors of records also checks their
  // number and order.
  friend bool operator==(const Record&, const Record&) = default;
};

// Keeps every record as the grammar read it; every old list matches.
class KeepingSink final : public RecordSink {
 public:
  // No target file stands behind these tests, so there are no old bytes to compare with.
  OldBytes ProveOld(std::uint32_t, std::span<const std::uint8_t>, int) override {
    return OldBytes::Match;
  }
  bool Accept(const PatchRecord& record) override {
    // Copies the bytes into vectors of its own, so the comparison after FeedRecords does not
    // depend on how long the record's bytes live.
    records.push_back({record.offset,
                       {record.oldBytes.begin(), record.oldBytes.end()},
                       {record.newBytes.begin(), record.newBytes.end()}});
    return true;
  }
  std::vector<Record> records;
};

TEST(WriterTest, WritesTheHeaderAndRecordsInTheFormHexmendReads) {
  PatchHeader header;
  header.description = "Example patch";
  header.target = "TARGET.BIN";
  header.size = 512;
  const std::uint8_t before[] = {0x75, 0x0E};
  const std::uint8_t after[] = {0x90, 0x90};
  EXPECT_EQ(HeaderText(header) + RecordText(0x1A2, before, after),
            "HEXMEND patch\r\nExample patch\r\nTARGET.BIN\r\n512\r\n"
            "OFS: 1A2\r\nOLD: 75 0E\r\nNEW: 90 90\r\n");
  EXPECT_EQ(HexList({}), "");
  // The edges of the digit count: zero still needs one digit, and the greatest value fills all 16
  // places of HexNumber's buffer.
  EXPECT_EQ(HexNumber(0), "0");
  EXPECT_EQ(HexNumber(0x1F00), "1F00");
  EXPECT_EQ(HexNumber(UINT64_MAX), "FFFFFFFFFFFFFFFF");
}

TEST(WriterTest, SaysWhyATextCannotBeALine) {
  // 255 and 256 stand on either side of the limit.
  EXPECT_EQ(ProblemAsLine(std::string(255, 'x')), "");
  EXPECT_EQ(ProblemAsLine(std::string(256, 'x')), "is longer than 255 characters");
  EXPECT_EQ(ProblemAsLine("a\rb"), "holds a line end");
  EXPECT_EQ(ProblemAsLine("a\nb"), "holds a line end");
  EXPECT_EQ(ProblemAsLine("a\x1A"), "holds a Ctrl-Z");
}

// Random headers and records written and read back by the line reader, the
// header steps and the grammar give what was written.
TEST(WriterTest, WhatItWritesReadsBackAsWritten) {
  // A fixed seed gives the same trials on every run, so the trial number in a failure message is
  // enough to repeat it.
  std::mt19937 random(20261224);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    PatchHeader header;
    // Lengths run from 0 to 255, covering the empty description and the longest that ProblemAsLine
    // accepts.
    header.description = std::string(random() % 256, 'd');
    // Gives 0x20 to 0x7E, so no CR, LF or Ctrl-Z can break the line.
    for (char& c : header.description) c = static_cast<char>(' ' + random() % 95);
    header.target = "t" + std::to_string(random());
    // The remainder is at most 0x7FFFFFFE, so adding 1 gives 1 to 0x7FFFFFFF: it fits the signed
    // type and is never 0, which the modulo for the offsets below relies on.
    header.size = static_cast<std::int32_t>(random() % 0x7FFFFFFF) + 1;
    header.sizeIsValid = true;
    std::string text = HeaderText(header);
    std::vector<Record> written;
    // Zero records is a possible draw, so a patch of header lines alone is read back too.
    for (int i = 0, n = static_cast<int>(random() % 50); i < n; ++i) {
      // At least one byte and at most kMaxRecordBytes; a longer list would be cut by the writer
      // and could not compare equal.
      const std::size_t count = 1 + random() % kMaxRecordBytes;
      Record record{static_cast<std::uint32_t>(random() % static_cast<std::uint32_t>(header.size)),
                    std::vector<std::uint8_t>(count), std::vector<std::uint8_t>(count)};
      for (std::size_t b = 0; b < count; ++b) {
        record.before[b] = static_cast<std::uint8_t>(random());
        record.after[b] = static_cast<std::uint8_t>(random());
      }
      text += RecordText(record.offset, record.before, record.after);
      written.push_back(std::move(record));
    }

    MemoryFileSystem files;
    files.AddFile("p", text);
    LineReader reader(files);
    // An ASSERT, since nothing after it makes sense without an open patch.
    ASSERT_EQ(reader.Open("p"), kIoOk);
    PatchHeader read;
    ASSERT_EQ(ReadPatchHeader(reader, read), "");
    EXPECT_EQ(read.description, header.description);
    EXPECT_EQ(read.target, header.target);
    EXPECT_EQ(read.size, header.size);
    EXPECT_TRUE(read.sizeIsValid);
    KeepingSink sink;
    const RecordsOutcome outcome = FeedRecords(reader, sink, read.size);
    // Checked besides the records, because a matching list alone would not show how the reading
    // ended.
    EXPECT_EQ(outcome.end, RecordsEnd::PatchEnd);
    EXPECT_EQ(sink.records, written);
  }
}

// Lines replaced, and ranges left out, also across the copy's reads.
TEST(WriterTest, CopiesThePatchWithLinesReplacedAndRangesLeftOut) {
  std::string longLines;
  for (int i = 0; i < 20000; ++i) longLines += "#line " + std::to_string(i) + "\r\n";
  const struct {
    const char* name;
    std::string text;
    std::vector<LineReplacement> lines;
    std::string written;
  } cases[] = {
      {"one replaced, two left out",
       "a\r\nb\r\nc\r\nd\r\n",
       {{0, "A"}, LineReplacement::LeavingOut(3, 9)},
       "A\r\nd\r\n"},
      {"left out to the end, a Ctrl-Z kept before",
       "a\r\n\x1A\r\nb\r\n",
       {LineReplacement::LeavingOut(6, 9)},
       "a\r\n\x1A\r\n"},
      {"a range longer than a read",
       "x\r\n" + longLines + "y\r\n",
       {LineReplacement::LeavingOut(3, 3 + longLines.size()), {3 + longLines.size(), "Y"}},
       "x\r\nY\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    files.AddFile("p", c.text);
    LineReader reader(files);
    ASSERT_EQ(reader.Open("p"), kIoOk);
    testing::StringOutput out;
    ASSERT_FALSE(CopyWithLinesReplaced(reader, c.lines, out).Failed());
    EXPECT_EQ(out.Text(), c.written);
  }
}

// A copy that stops says which side stopped it: the patch's read, or the
// output's write.
TEST(WriterTest, AStoppedCopySaysWhetherItWasReadingOrWriting) {
  class RefusingOutput final : public TextOutput {
   public:
    IoStatus Write(std::string_view) override { return StatusFromErrno(ENOSPC); }
    IoStatus Finish() override { return FirstFailure(); }
    IoStatus FirstFailure() const override { return StatusFromErrno(ENOSPC); }
  };
  MemoryFileSystem files;
  files.AddFile("p", "a\r\nb\r\n");
  LineReader reader(files);
  ASSERT_EQ(reader.Open("p"), kIoOk);
  RefusingOutput full;
  const CopyStatus writing = CopyWithLinesReplaced(reader, {{0, "A"}}, full);
  EXPECT_EQ(writing.status, StatusFromErrno(ENOSPC));
  EXPECT_FALSE(writing.ReadFailed());

  LineReader unreadable(files);
  ASSERT_EQ(unreadable.Open("p"), kIoOk);
  files.FailOperation(files.OperationCount() + 1, EIO);
  testing::StringOutput out;
  const CopyStatus reading = CopyWithLinesReplaced(unreadable, {}, out);
  EXPECT_EQ(reading.status, StatusFromErrno(EIO));
  EXPECT_TRUE(reading.ReadFailed());
}

}  // namespace
}  // namespace hexmend
