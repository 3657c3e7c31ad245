// The question and the interrupt under odd conditions, through a real
// terminal: a break in the middle of a long copy or of silent records, a
// patch file that blocks, keys typed ahead, closed standard descriptors and
// control bytes of 8-bit terminals in the description.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/patch_files.h"
#include "tests/pty_run.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

const std::string kWorkingCopy = "(hexme).$1$";
const std::string kBanner(kBannerLines);
const std::string kAsk(kPrompt);

// The tool with its copy and record writes slowed to `ms` each.
ChildSetup Slowed(int ms) {
  return [ms] {
#ifdef HEXMEND_SLOW_CALLS
    ::setenv("LD_PRELOAD", HEXMEND_SLOW_CALLS, 1);
    ::setenv("HEXMEND_TEST_SLOW_MS", std::to_string(ms).c_str(), 1);
#else
    (void)ms;
#endif
  };
}

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef HEXMEND_SLOW_CALLS
    slowCallsMissing_ = true;
#endif
  }

  // Answers "y", waits until the answer is on the screen and a while more,
  // then presses Ctrl-C; gives the result.
  RunResult InterruptAfterYes(const ChildSetup& setup, int waitMs) {
    PtySession session(dir_.Path(), {"p.hxp"}, setup);
    EXPECT_TRUE(session.WaitFor(kPrompt));
    EXPECT_TRUE(session.WaitForSingleKeyMode());
    session.Send("y");
    EXPECT_TRUE(session.WaitFor(kAsk + "y"));
    ::usleep(static_cast<useconds_t>(waitMs) * 1000);
    session.Send("\x03");  // the terminal echoes "^C" and interrupts the tool
    return session.Finish(30000);
  }

  ScratchDir dir_;
  bool slowCallsMissing_ = false;
};

TEST_F(InterruptTest, ABreakDuringALongCopyLeavesTheTargetAndNoWorkingCopy) {
  if (slowCallsMissing_) GTEST_SKIP() << "no preloading in this build";
  // 192 MiB without data: three steps of the kernel's copy, each slowed.
  const std::string target = dir_ / "BIG.BIN";
  WriteFile(target, "");
  ASSERT_EQ(::truncate(target.c_str(), 192 << 20), 0);
  WriteFile(dir_ / "p.hxp", PatchText({"HEXMEND", "big", "BIG.BIN", std::to_string(192 << 20),
                                       "OFS: 0", "OLD: 00", "NEW: 01"}));
  const RunResult result = InterruptAfterYes(Slowed(1000), 300);
  EXPECT_EQ(result.output, OnScreen(kBanner + "big\n" + kAsk + "y\n^C\n"));
  EXPECT_EQ(result.exitStatus, 255);
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_size, 192 << 20);
  EXPECT_EQ(st.st_blocks, 0);  // never written
  EXPECT_FALSE(Exists(dir_ / kWorkingCopy));
}

// Records far apart are written one group each: a batch of them on a slow
// disk, 40 s of writes, stops at a break, with nothing shown.
TEST_F(InterruptTest, ABreakWhileRecordsAreWrittenIsHonoured) {
  if (slowCallsMissing_) GTEST_SKIP() << "no preloading in this build";
  constexpr int kRecords = 2000;
  const std::string original(kRecords * 8192, '\0');
  WriteFile(dir_ / "T.BIN", original);
  std::vector<std::string> lines = {"HEXMEND", "silent", "T.BIN", std::to_string(original.size())};
  for (int i = 0; i < kRecords; ++i) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "OFS: %X", i * 8192);
    lines.insert(lines.end(), {offset, "OLD: 00", "NEW: 01"});
  }
  WriteFile(dir_ / "p.hxp", PatchText(lines));
  const RunResult result = InterruptAfterYes(Slowed(20), 500);
  EXPECT_EQ(result.output, OnScreen(kBanner + "silent\n" + kAsk + "y\n^C\n"));
  EXPECT_EQ(result.exitStatus, 255);
  EXPECT_EQ(ReadFile(dir_ / "T.BIN"), original);
  EXPECT_FALSE(Exists(dir_ / kWorkingCopy));
}

TEST_F(InterruptTest, ABreakWhileAFifoPatchFileWaitsForAWriterEndsAtOnce) {
  ASSERT_EQ(::mkfifo((dir_ / "p.hxp").c_str(), 0600), 0);
  PtySession session(dir_.Path(), {"p.hxp"});
  ASSERT_TRUE(session.WaitFor(OnScreen(kBanner)));
  ::usleep(100000);  // into the open, which waits for a writer
  session.Send("\x03");
  const RunResult result = session.Finish(3000);
  EXPECT_EQ(result.output, OnScreen(kBanner + "^C\n"));
  EXPECT_EQ(result.exitStatus, 255);
}

// A patch coming through a FIFO is shown as its lines arrive: the question
// is asked while the writer still holds the FIFO open.
TEST_F(InterruptTest, APatchThroughAFifoIsShownAsItsLinesArrive) {
  ASSERT_EQ(::mkfifo((dir_ / "p.hxp").c_str(), 0600), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int fifo = ::open((dir_ / "p.hxp").c_str(), O_WRONLY);
    const std::string header = PatchText({"HEXMEND", "Arriving", "T.BIN", "6"});
    if (::write(fifo, header.data(), header.size()) != static_cast<ssize_t>(header.size()))
      ::_exit(1);
    ::pause();  // holds the FIFO open until killed
    ::_exit(0);
  }
  PtySession session(dir_.Path(), {"p.hxp"});
  const bool asked = session.WaitFor(kPrompt, 1, 3000) && session.WaitForSingleKeyMode(3000);
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  if (!asked) {
    ASSERT_TRUE(session.WaitFor(kPrompt) && session.WaitForSingleKeyMode());
  }
  session.Send("n");
  const RunResult result = session.Finish();
  EXPECT_TRUE(asked) << "the question waited for the writer to close the FIFO";
  EXPECT_EQ(result.output, OnScreen(kBanner + "Arriving\n" + kAsk + "n\n"));
  EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(InterruptTest, AKeyTypedBeforeTheQuestionDoesNotAnswerIt) {
  WriteFile(dir_ / "p.hxp", PatchText({"HEXMEND", "d"}));
  PtySession session(dir_.Path(), {"p.hxp"});
  session.Send("y");  // before the tool has even started
  ASSERT_TRUE(session.WaitFor(kPrompt));
  ASSERT_TRUE(session.WaitForSingleKeyMode());
  EXPECT_FALSE(session.WaitFor(kAsk + "y", 1, 300)) << "the early key answered";
  session.Send("n");
  const RunResult result = session.Finish();
  EXPECT_TRUE(result.output.ends_with(OnScreen("d\n" + kAsk + "n\n"))) << result.output;
  EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(InterruptTest, ClosedStandardDescriptorsAreNeverTheToolsOwn) {
  WriteFile(dir_ / "T.BIN", "target");
  WriteFile(dir_ / "p.hxp",
            PatchText({"HEXMEND", "d", "T.BIN", "6", "OFS: 0", "OLD: 74", "NEW: 54"}));
  const struct {
    const char* name;
    std::vector<int> closed;
    int exitStatus;
    std::string output;
  } cases[] = {
      {"<&-", {0}, 100, kBanner + "d\n" + kAsk + "Runtime error 100 at 0001:"},
      {">&-", {1}, 9, ""},
      {"<&- >&-", {0, 1}, 9, ""},
  };
  for (const auto& c : cases) {
    const std::vector<int> closed = c.closed;
    const RunResult result = RunPiped(dir_.Path(), {"p.hxp"}, "y", [closed] {
      for (const int fd : closed) ::close(fd);
    });
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name;
    EXPECT_TRUE(result.output.starts_with(c.output)) << c.name << ": " << result.output;
    EXPECT_EQ(ReadFile(dir_ / "T.BIN"), "target") << c.name;
    EXPECT_FALSE(Exists(dir_ / kWorkingCopy)) << c.name;
  }
}

TEST_F(InterruptTest, ControlBytesOfEightBitTerminalsAreShownNotObeyed) {
  WriteFile(dir_ / "p.hxp", PatchText({"HEXMEND",
                                       "\x9b"
                                       "2J\x9b"
                                       "H\xc2\x9b"
                                       "1m fake \xc3\xa9t\xc3\xa9"}));
  const RunResult result = RunWithKeys(dir_.Path(), {"p.hxp"}, {"n"});
  EXPECT_EQ(result.output,
            OnScreen(kBanner + "M-^[2JM-^[HM-^[1m fake \xc3\xa9t\xc3\xa9\n" + kAsk + "n\n"));
  EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
}  // namespace hexmend::testing
