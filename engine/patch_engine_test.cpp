#include "engine/patch_engine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/memory_file_system.h"

namespace hexmend {
namespace {

using testing::MemoryFileSystem;

// A front that keeps the comments and can fail to show them.
class KeptFront final : public ApplyFront {
 public:
  void ActOnPendingBreak() override {}
  void HoldEndings() override { held = true; }
  IoStatus ShowComment(std::string_view text) override {
    shown += std::string(text) + "\n";
    return showStatus;
  }

  std::string shown;
  bool held = false;
  IoStatus showStatus = kIoOk;
};

struct EngineRun {
  explicit EngineRun(const std::string& records, const std::string& target = "target") {
    files.AddFile("p", "HEXMEND\r\nd\r\nt\r\n" + std::to_string(target.size()) + "\r\n" + records);
    files.AddFile("t", target);
    EXPECT_EQ(reader.Open("p"), kIoOk);
    ShortText line;
    EXPECT_EQ(reader.ReadLine(line), kIoOk);
    EXPECT_EQ(reader.ReadLine(line), kIoOk);
  }
  std::vector<std::string> Names() const { return files.Names(); }

  MemoryFileSystem files;
  KeptFront front;
  LineReader reader{files};
};

const std::vector<std::string> kTargetAlone = {"p", "t"};

TEST(PatchEngineTest, AppliesAndCountsTheRecords) {
  EngineRun run("#one\r\nOFS: 0\r\nOLD: 74\r\nNEW: 54\r\nOFS: 5\r\nOLD: 74\r\nNEW: 21\r\n");
  PatchEngine engine(run.files, run.front);
  const ApplyOutcome outcome = engine.Apply(run.reader);
  EXPECT_EQ(outcome.end, ApplyEnd::Patched);
  EXPECT_EQ(outcome.recordsApplied, 2u);
  EXPECT_TRUE(outcome.afterReplacement.empty());
  EXPECT_EQ(run.front.shown, "one\n");
  EXPECT_TRUE(run.front.held);
  EXPECT_EQ(engine.CloseTarget(), kIoOk);
  EXPECT_EQ(run.files.Contents("t"), "Targe!");
  EXPECT_EQ(run.Names(), kTargetAlone);
}

// A refused record carries its line, its offset and the bytes found, as the
// records before it left them, from the write-back window and from a batch.
TEST(PatchEngineTest, ARefusedRecordCarriesItsLineOffsetAndTheBytesFound) {
  const struct {
    const char* name;
    std::string records;
    std::string target;
    int line;
    std::string expected;
    std::string found;
  } cases[] = {
      {"window", "OFS: 2\r\nOLD: 72 67\r\nNEW: 00 00\r\nOFS: 3\r\nOLD: 67\r\nNEW: 01\r\n", "target",
       9, "g", std::string(1, '\0')},
      {"batch",
       "OFS: 2000\r\nOLD: 78\r\nNEW: 21\r\nOFS: 0\r\nOLD: 78\r\nNEW: 54\r\n"
       "OFS: 3\r\nOLD: 00 00\r\nNEW: 01 01\r\n",
       std::string(10000, 'x'), 12, std::string(2, '\0'), "xx"},
  };
  for (const auto& c : cases) {
    EngineRun run(c.records, c.target);
    PatchEngine engine(run.files, run.front);
    const ApplyOutcome outcome = engine.Apply(run.reader);
    ASSERT_EQ(outcome.end, ApplyEnd::RecordRefused) << c.name;
    EXPECT_EQ(outcome.record.message, "Bytes not match!!!") << c.name;
    EXPECT_EQ(outcome.record.line, c.line) << c.name;
    EXPECT_TRUE(outcome.record.proved) << c.name;
    EXPECT_EQ(outcome.record.offset, 3u) << c.name;
    EXPECT_EQ(std::string(outcome.record.Found().begin(), outcome.record.Found().end()), c.found)
        << c.name;
    EXPECT_EQ(std::string(outcome.record.Expected().begin(), outcome.record.Expected().end()),
              c.expected)
        << c.name;
    EXPECT_EQ(engine.CloseTarget(), kIoOk);
    EXPECT_EQ(run.files.Contents("t"), c.target) << c.name;
    EXPECT_EQ(run.Names(), kTargetAlone) << c.name;
  }
}

// The front's check saw the target as it was, or saw it before another
// program wrote to it: only the first is patched, the other is not touched.
TEST(PatchEngineTest, ATargetOtherThanTheOneCheckedIsNotTouched) {
  for (const bool writtenSince : {false, true}) {
    EngineRun run("#one\r\nOFS: 0\r\nOLD: 74\r\nNEW: 54\r\n");
    FileInfo checked;
    {
      BinaryFile target(run.files);
      target.Bind("t");
      ASSERT_EQ(target.OpenForUpdate(), kIoOk);
      ASSERT_EQ(target.Describe(checked), kIoOk);
    }
    if (writtenSince) checked.modified -= 1;
    PatchEngine engine(run.files, run.front);
    const ApplyOutcome outcome = engine.Apply(run.reader, {nullptr, &checked});
    EXPECT_EQ(outcome.end, writtenSince ? ApplyEnd::ChangedAfterCheck : ApplyEnd::Patched);
    EXPECT_EQ(run.front.shown, writtenSince ? "" : "one\n");
    EXPECT_EQ(engine.CloseTarget(), kIoOk);
    EXPECT_EQ(run.files.Contents("t"), writtenSince ? "target" : "Target");
    EXPECT_EQ(run.Names(), kTargetAlone);
  }
}

// A failed call stops the run where it stands: the copy stays, armed, for
// the front's abnormal end to delete.
TEST(PatchEngineTest, AFailedCallIsNamedAndLeavesTheCopyToTheAbnormalEnd) {
  EngineRun run("#one\r\nOFS: 0\r\nOLD: 74\r\nNEW: 54\r\n");
  run.front.showStatus = StatusFromErrno(EIO);
  PatchEngine engine(run.files, run.front);
  const ApplyOutcome outcome = engine.Apply(run.reader);
  ASSERT_EQ(outcome.end, ApplyEnd::CallFailed);
  EXPECT_EQ(outcome.failed.call, "show a comment");
  EXPECT_EQ(outcome.failed.status, StatusFromErrno(EIO));
  EXPECT_EQ(outcome.failed.site.unit, kRecordsUnit);
  EXPECT_EQ(run.Names(), std::vector<std::string>({"(hexme).$1$", "p", "t"}));
  run.files.EndAbnormally();
  EXPECT_EQ(run.files.Contents("t"), "target");
  EXPECT_EQ(run.Names(), kTargetAlone);
}

}  // namespace
}  // namespace hexmend
