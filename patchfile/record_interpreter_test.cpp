/*
 * Feeds record lines from an in-memory patch through FeedRecords and checks both the outcome and
 * what the sink was given, in order. RecordingSink plays the target: it proves old bytes against
 * its own copy, applies the records that match and notes each record and comment as text. Most
 * tests go through Feed, which also checks that Settle was called. Tests that need the reader
 * again, or a read that fails, set up the file and the reader themselves.
 */
#include "patchfile/record_interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "patchfile/writer.h"
#include "tests/memory_file_system.h"
#include "tests/patch_files.h"
#include "tests/scratch_dir.h"

namespace hexmend {
namespace {

using testing::MemoryFileSystem;
using testing::PatchText;

// A record as a sink saw it: "line 6 @1A 01 02>AA BB" (the offset in
// hexadecimal), with "?" after the line where its old bytes did not match.
std::string Seen(const PatchRecord& record) {
  // A 32-bit offset takes at most eight hexadecimal digits and the terminator, so it fits.
  char offset[16];
  std::snprintf(offset, sizeof offset, "%X", record.offset);
  return "line " + std::to_string(record.line) + (record.oldMatched ? "" : "?") + " @" + offset +
         " " + HexList(record.oldBytes) + ">" + HexList(record.newBytes);
}

// Proves old bytes against a target of its own, which the records change as
// they come, and keeps what it was given.
class RecordingSink final : public RecordSink {
 public:
  explicit RecordingSink(std::string target, bool stopsAtMismatch = true)
      : target_(std::move(target)), stopsAtMismatch_(stopsAtMismatch) {}

  OldBytes ProveOld(std::uint32_t offset, std::span<const std::uint8_t> old, int) override {
    // Checked before the pointer is formed: an offset of 80000000 lies far beyond a 16-byte target
    // and gives Short without a look at its bytes.
    if (std::uint64_t{offset} + old.size() > target_.size()) return OldBytes::Short;
    const auto* at = reinterpret_cast<const std::uint8_t*>(target_.data()) + offset;
    return std::equal(old.begin(), old.end(), at) ? OldBytes::Match : OldBytes::Differ;
  }
  bool StopsAtMismatch() const override { return stopsAtMismatch_; }
  bool Accept(const PatchRecord& record) override {
    // Turned into text at once, because the record's spans point into arrays that the next record
    // overwrites.
    seen_.push_back(Seen(record));
    positions_.push_back(record.position);
    // Applied before the next record is proved, as records may build on each other: after 10 11 is
    // written at offset 0, the next record finds 11 at offset 1. The copy stays inside the target,
    // since ProveOld found room for the old bytes and the new ones are as many.
    if (record.oldMatched) {
      std::copy(record.newBytes.begin(), record.newBytes.end(), target_.begin() + record.offset);
    }
    // The count is at least 1 here and stopAfter_ starts at 0, so the sink asks to stop only after
    // a call of StopAfter.
    return positions_.size() != stopAfter_;
  }
  bool Comment(std::string_view text) override {
    seen_.push_back("#" + std::string(text));
    return true;
  }
  void Settle(RecordsOutcome& outcome) override {
    settled_ = true;
    // The whole outcome is replaced, its end and status as well as its fault and line.
    if (replacement_) outcome = *replacement_;
  }

  void StopAfter(std::size_t records) { stopAfter_ = records; }
  void ReplaceOutcome(RecordsOutcome outcome) { replacement_ = outcome; }
  const std::vector<std::string>& SeenLines() const { return seen_; }
  const std::vector<std::uint64_t>& Positions() const { return positions_; }
  bool Settled() const { return settled_; }

 private:
  std::string target_;
  bool stopsAtMismatch_;
  std::vector<std::string> seen_;
  std::vector<std::uint64_t> positions_;
  std::size_t stopAfter_ = 0;
  std::optional<RecordsOutcome> replacement_;
  bool settled_ = false;
};

// The 16 bytes 00 01 .. 0F, so every record has known old bytes.
const std::string kSixteen = testing::CountingBytes(16);

struct Fed {
  RecordsOutcome outcome;
  std::vector<std::string> seen;
};

// The file and the reader last only for this call. The result does not depend on them, as the
// lines seen are copied out of the sink.
Fed Feed(const std::string& records, RecordingSink& sink, int firstLine = 5) {
  MemoryFileSystem files;
  files.AddFile("patch", records);
  LineReader reader(files);
  EXPECT_EQ(reader.Open("patch"), kIoOk);
  // The expected size is that of kSixteen whatever the sink's own target holds, so an offset above
  // 10 in hexadecimal is a fault even with a longer target.
  Fed fed{FeedRecords(reader, sink, static_cast<std::int32_t>(kSixteen.size()), firstLine), {}};
  fed.seen = sink.SeenLines();
  EXPECT_TRUE(sink.Settled());
  return fed;
}

// Puts one blank between items and none at the ends, because two blanks in a row would make the
// byte list faulty.
std::string Repeat(std::string_view item, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : " ") + std::string(item);
  return text;
}

struct GrammarCase {
  const char* name;
  std::vector<std::string> lines;  // from line 5 on
  std::string_view fault;          // empty: the end of the patch
  int line;                        // of the fault, or the last line
  std::vector<std::string> seen;
};

TEST(FeedRecordsTest, FramesRecordsAndEndsAtTheFirstFaultWithItsLine) {
  const std::vector<GrammarCase> cases = {
      {"no records", {}, {}, 4, {}},
      {"one record", {"OFS: 2", "OLD: 02 03", "NEW: AA BB"}, {}, 7, {"line 5 @2 02 03>AA BB"}},
      {"lower case, no blank after the colon",
       {"ofs:a", "old:0a 0b", "new:ff ee"},
       {},
       7,
       {"line 5 @A 0A 0B>FF EE"}},
      {"blanks around the operand are trimmed",
       {"OFS:   1   ", "OLD:  01 02  ", "NEW:  11 12 "},
       {},
       7,
       {"line 5 @1 01 02>11 12"}},
      {"a single digit is one byte", {"OFS: 5", "OLD: 5", "NEW: F"}, {}, 7, {"line 5 @5 05>0F"}},
      {"comments anywhere, an empty one too",
       {"#First change", "OFS: 0", "# between", "OLD: 00", "#", "NEW: 7F"},
       {},
       10,
       {"#First change", "# between", "#", "line 6 @0 00>7F"}},
      {"records chain in file order",
       {"OFS: 0", "OLD: 00 01", "NEW: 10 11", "OFS: 1", "OLD: 11 02", "NEW: 21 22"},
       {},
       10,
       {"line 5 @0 00 01>10 11", "line 8 @1 11 02>21 22"}},
      {"a record cut short after OFS:", {"OFS: 3"}, {}, 5, {}},
      {"a record cut short after OLD:", {"OFS: 3", "OLD: 03"}, {}, 6, {}},
      {"a blank before the keyword", {" OFS: 1"}, kOffsetMissing, 5, {}},
      {"an empty line after a record",
       {"OFS: 0", "OLD: 00", "NEW: 01", ""},
       kOffsetMissing,
       8,
       {"line 5 @0 00>01"}},
      {"another keyword first", {"OLD: 00"}, kOffsetMissing, 5, {}},
      {"a blank inside the offset", {"OFS: 1 0"}, kWrongOffset, 5, {}},
      {"no offset", {"OFS:"}, kWrongOffset, 5, {}},
      {"eight F digits", {"OFS: FFFFFFFF"}, kWrongOffset, 5, {}},
      {"an offset past the size", {"OFS: 11"}, kWrongOffset, 5, {}},
      {"an offset at the size reads nothing", {"OFS: 10", "OLD: 00"}, kWrongOffset, 6, {}},
      {"old bytes running past the end", {"OFS: E", "OLD: 0E 0F 00"}, kWrongOffset, 6, {}},
      {"an offset with its top bit set passes, then reads nothing",
       {"OFS: 80000000", "OLD: 00"},
       kWrongOffset,
       6,
       {}},
      {"OLD: missing", {"OFS: 1", "NEW: 01"}, kOldMissing, 6, {}},
      {"old items not separated", {"OFS: 1", "OLD: 0102"}, kWrongOldBytes, 6, {}},
      {"old items two blanks apart", {"OFS: 1", "OLD: 01  02"}, kWrongOldBytes, 6, {}},
      {"no old bytes", {"OFS: 1", "OLD:"}, kWrongOldBytes, 6, {}},
      {"26 old bytes", {"OFS: 0", "OLD: " + Repeat("00", 26)}, kWrongOldBytes, 6, {}},
      {"old bytes that differ", {"OFS: 1", "OLD: 01 03", "NEW: 00 00"}, kBytesDiffer, 6, {}},
      {"NEW: missing", {"OFS: 1", "OLD: 01", "OFS: 1"}, kNewMissing, 7, {}},
      {"fewer new bytes", {"OFS: 1", "OLD: 01 02", "NEW: 01"}, kWrongNewBytes, 7, {}},
      {"a bad new list", {"OFS: 1", "OLD: 01", "NEW: 1G"}, kWrongNewBytes, 7, {}},
      {"a fault after records keeps what came before",
       {"OFS: 0", "OLD: 00", "NEW: AA", "#then", "OFS: 1", "OLD: 99", "NEW: CC"},
       kBytesDiffer,
       10,
       {"line 5 @0 00>AA", "#then"}},
  };
  for (const GrammarCase& c : cases) {
    // Each case needs a new sink, since records change its target and its notes pile up.
    RecordingSink sink(kSixteen);
    const Fed fed = Feed(PatchText(c.lines), sink);
    EXPECT_EQ(fed.outcome.end, c.fault.empty() ? RecordsEnd::PatchEnd : RecordsEnd::Fault)
        << c.name;
    EXPECT_EQ(fed.outcome.fault, c.fault) << c.name;
    EXPECT_EQ(fed.outcome.line, c.line) << c.name;
    EXPECT_EQ(fed.seen, c.seen) << c.name;
  }
}

TEST(FeedRecordsTest, TheLongestListsAreTwentyFiveBytes) {
  const std::string old25 = Repeat("00", 25);
  // The target has 32 bytes because 25 old bytes would not fit in kSixteen. The expected size of
  // 16 does not get in the way, as it limits where a record starts and not where it ends.
  RecordingSink sink(std::string(32, '\0'));
  Fed fed = Feed(PatchText({"OFS: 0", "OLD: " + old25, "NEW: " + Repeat("01", 25)}), sink);
  EXPECT_EQ(fed.outcome.end, RecordsEnd::PatchEnd);
  EXPECT_EQ(fed.seen, std::vector<std::string>{"line 5 @0 " + old25 + ">" + Repeat("01", 25)});

  RecordingSink longer(std::string(32, '\0'));
  fed = Feed(PatchText({"OFS: 0", "OLD: " + old25, "NEW: " + Repeat("00", 26)}), longer);
  EXPECT_EQ(fed.outcome.fault, kWrongNewBytes);
  EXPECT_EQ(fed.outcome.line, 7);
}

TEST(FeedRecordsTest, ASinkThatGoesOnAtAMismatchSeesTheRecordMarked) {
  // Offset 1 holds 01, so the old byte 99 differs, yet the record arrives, marked with "?". The
  // second record matches and has no mark, which shows that a mismatch does not carry over.
  RecordingSink sink(kSixteen, /*stopsAtMismatch=*/false);
  const Fed fed =
      Feed(PatchText({"OFS: 1", "OLD: 99", "NEW: 01", "OFS: 2", "OLD: 02", "NEW: 22"}), sink);
  EXPECT_EQ(fed.outcome.end, RecordsEnd::PatchEnd);
  EXPECT_EQ(fed.seen, (std::vector<std::string>{"line 5? @1 99>01", "line 8 @2 02>22"}));
}

TEST(FeedRecordsTest, TheTextAfterCtrlZIsNeverRead) {
  RecordingSink sink(kSixteen);
  // Were the text after Ctrl-Z read, its OLD: 0 would differ from the 01 at offset 1 and end the
  // loop with a fault.
  const Fed fed = Feed("OFS: 0\r\nOLD: 00\r\nNEW: 01\r\n\x1AOFS: 1\r\nOLD: 0\r\n", sink);
  EXPECT_EQ(fed.outcome.end, RecordsEnd::PatchEnd);
  EXPECT_EQ(fed.seen, std::vector<std::string>{"line 5 @0 00>01"});
}

// A sink may end the loop after a record, and the loop may start again at a
// record's noted position under its own line number, as an index reads a
// patch back to front.
TEST(FeedRecordsTest, ASinkStopsTheLoopAndANotedPositionResumesIt) {
  const std::string text = PatchText({"#a", "OFS: 0", "OLD: 00", "NEW: 10", "#b", "OFS: 1",
                                      "OLD: 01", "NEW: 11", "OFS: 2", "OLD: 02", "NEW: 12"});
  MemoryFileSystem files;
  files.AddFile("patch", text);
  LineReader reader(files);
  ASSERT_EQ(reader.Open("patch"), kIoOk);
  RecordingSink first(kSixteen);
  first.StopAfter(2);
  RecordsOutcome outcome = FeedRecords(reader, first, 16);
  EXPECT_EQ(outcome.end, RecordsEnd::Stopped);
  EXPECT_EQ(outcome.line, 12);
  ASSERT_EQ(first.Positions().size(), 2u);
  EXPECT_EQ(text.substr(first.Positions()[1], 8), "OFS: 1\r\n");

  // The stopped loop left the reader after the second record, so it has to go back to that
  // record's OFS: line.
  reader.MoveTo(first.Positions()[1]);
  // The first sink's target already holds 11 at offset 1, where the second record expects 01. A
  // fresh target lets that record match again.
  RecordingSink again(kSixteen);
  // The loop cannot tell a line number from a byte position, so the caller passes 10 along with
  // the move.
  outcome = FeedRecords(reader, again, 16, 10);
  EXPECT_EQ(outcome.end, RecordsEnd::PatchEnd);
  EXPECT_EQ(again.SeenLines(), (std::vector<std::string>{"line 10 @1 01>11", "line 13 @2 02>12"}));
}

TEST(FeedRecordsTest, TheSinkSettlesTheOutcomeBeforeItIsFinal) {
  RecordingSink sink(kSixteen);
  sink.ReplaceOutcome({RecordsEnd::Fault, kBytesDiffer, kIoOk, 5});
  const Fed fed = Feed(PatchText({"OFS: 0", "OLD: 00", "NEW: 01", "OFS: 20"}), sink);
  EXPECT_EQ(fed.outcome.end, RecordsEnd::Fault);
  EXPECT_EQ(fed.outcome.fault, kBytesDiffer);
  EXPECT_EQ(fed.outcome.line, 5);
}

TEST(FeedRecordsTest, AReadErrorEndsTheLoopWithTheLineThatCouldNotBeRead) {
  MemoryFileSystem files;
  files.AddFile("patch", PatchText({"OFS: 0", "OLD: 00", "NEW: 01"}));
  LineReader reader(files);
  ASSERT_EQ(reader.Open("patch"), kIoOk);
  // Set after Open has succeeded, so the failure falls on the next file operation, which the loop
  // makes.
  files.FailOperation(files.OperationCount() + 1, EIO);
  RecordingSink sink(kSixteen);
  const RecordsOutcome outcome = FeedRecords(reader, sink, 16);
  EXPECT_EQ(outcome.end, RecordsEnd::ReadError);
  EXPECT_EQ(outcome.status, StatusFromErrno(EIO));
  // A read error names the line it could not read, whereas the end of the patch names the line
  // before.
  EXPECT_EQ(outcome.line, 5);
  EXPECT_TRUE(sink.Settled());
}

}  // namespace
}  // namespace hexmend
