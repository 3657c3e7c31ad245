#include "kit/apply/sorted_proof.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/memory_file_system.h"
#include "tests/patch_files.h"

namespace hexmend::kit {
namespace {

using testing::MemoryFileSystem;
using testing::PatchText;

// Where the lines and comments the loop reads go: nowhere.
struct NoLines final : RecordSink {
  OldBytes ProveOld(std::uint32_t, std::span<const std::uint8_t>, int) override {
    return OldBytes::Match;
  }
  bool Accept(const PatchRecord&) override { return true; }
};

// Records in any order that all apply are proved as applying them in file
// order would leave the target; records whose bytes overlap in one batch,
// or old bytes that differ, make the proof give up.
TEST(SortedProofTest, ProvesInOffsetOrderWhatFileOrderWouldGive) {
  std::string original;
  for (int i = 0; i < 300; ++i) original += static_cast<char>(i);
  const struct {
    std::string what;
    std::vector<std::string> records;
    std::size_t batchBytes;
    bool gaveUp;
    std::uint64_t bytesChanged;
    std::vector<std::pair<std::uint64_t, std::string>> after;  // where the view differs
  } cases[] = {
      {"out of order",
       {"OFS: 100", "OLD: 00", "NEW: AA", "OFS: 10", "OLD: 10 11", "NEW: BB 11", "OFS: C8",
        "OLD: C8", "NEW: DD"},
       1 << 20,
       false,
       3,
       {{0x10, "\xBB\x11"}, {0x100, "\xAA"}, {0xC8, "\xDD"}}},
      // In file order the second record finds 10 55; in offset order both
      // would seem to apply.
      {"overlapping in one batch",
       {"OFS: 11", "OLD: 11", "NEW: 55", "OFS: 10", "OLD: 10 11", "NEW: 10 11"},
       1 << 20,
       true,
       0,
       {}},
      {"overlapping across batches",
       {"OFS: 10", "OLD: 10 11", "NEW: 20 21", "OFS: 11", "OLD: 21", "NEW: 22"},
       1,
       false,
       3,
       {{0x10, "\x20\x22"}}},
      {"an old byte that differs",
       {"OFS: 20", "OLD: 20", "NEW: 00", "OFS: 10", "OLD: 99", "NEW: 00"},
       1 << 20,
       true,
       0,
       {}},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    files.AddFile("T", original);
    std::vector<std::string> lines = {"HEXMEND", "d", "T", "300"};
    lines.insert(lines.end(), c.records.begin(), c.records.end());
    files.AddFile("p.hxp", PatchText(lines));
    FileId target = kNoFile;
    ASSERT_EQ(files.OpenForReading("T", target), kIoOk);
    TargetView view(files, target, original.size());
    NoLines nowhere;
    SortedProof proof(view, nowhere, original.size(), c.batchBytes);
    LineReader reader(files);
    ASSERT_EQ(reader.Open("p.hxp"), kIoOk);
    ShortText line;
    for (int header = 0; header < 4; ++header) ASSERT_EQ(reader.ReadLine(line), kIoOk);
    const RecordsOutcome read = FeedRecords(reader, proof, 300, 5);
    EXPECT_EQ(proof.GaveUp(), c.gaveUp) << c.what;
    if (c.gaveUp) continue;
    EXPECT_EQ(read.end, RecordsEnd::PatchEnd) << c.what;
    EXPECT_EQ(proof.Records(), c.records.size() / 3) << c.what;
    EXPECT_EQ(proof.BytesChanged(), c.bytesChanged) << c.what;
    std::string expected = original;
    for (const auto& [at, bytes] : c.after) expected.replace(at, bytes.size(), bytes);
    std::vector<std::uint8_t> seen;
    ASSERT_TRUE(view.Read(0, original.size(), seen));
    EXPECT_EQ(std::string(seen.begin(), seen.end()), expected) << c.what;
    EXPECT_EQ(*files.Contents("T"), original) << c.what;
  }
}

}  // namespace
}  // namespace hexmend::kit
