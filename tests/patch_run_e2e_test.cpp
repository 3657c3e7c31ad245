// Confirmed runs from end to end: the target check, the working copy, the
// records and the replacement, asserted on the console, the exit status and
// the bytes on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/patch_files.h"
#include "tests/pty_run.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

// Each file name a patch gives is relative to the run's directory, but this copy is looked for
// beside the target. For a target in a subdirectory the tests therefore check both places.
const std::string kWorkingCopy = "(hexme).$1$";
const std::string kBanner(kBannerLines);
const std::string kAsk(kPrompt);

// What the screen shows up to and including the answer "y".
std::string Confirmed(const std::string& description) {
  // Uses plain "\n" line ends, so each caller passes the whole expected text through OnScreen
  // before comparing it with the terminal's output. Messages of the run are appended after this
  // part.
  return kBanner + description + "\n" + kAsk + "y\n";
}

// A snapshot of what a refused run must leave alone. StateOf takes it before the run and
// ExpectUnchanged compares it afterwards, with times to the nanosecond, so rewriting the same
// bytes would still show up.
struct FileState {
  std::string bytes;
  unsigned mode = 0;
  timespec modified{};
  timespec accessed{};
};

// Reads the bytes before the times, since reading may touch the access time.
FileState StateOf(const std::string& path) {
  std::string bytes = ReadFile(path);
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits and keeps the permissions with the set-user-ID, set-group-ID
  // and sticky bits.
  return {std::move(bytes), st.st_mode & 07777u, st.st_mtim, st.st_atim};
}

// Reads the times before the bytes, for the same reason. Only the file's
// owner (or root) may read it without touching its access time.
void ExpectUnchanged(const FileState& before, const std::string& path, bool readByOwner = true) {
  // The result of stat is not checked. If the file is gone the fields stay zero, and the time
  // comparisons below then fail, since the snapshot holds real times.
  struct stat st {};
  ::stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, before.modified.tv_sec) << path;
  EXPECT_EQ(st.st_mtim.tv_nsec, before.modified.tv_nsec) << path;
  // Passed as false where the run, as the user nobody, can open and read a target it does not own.
  // The read-only target test also runs as nobody but keeps the default, so a refused open must
  // not touch the access time either.
  if (readByOwner) {
    EXPECT_EQ(st.st_atim.tv_sec, before.accessed.tv_sec) << path;
    EXPECT_EQ(st.st_atim.tv_nsec, before.accessed.tv_nsec) << path;
  }
  EXPECT_EQ(ReadFile(path), before.bytes) << path;
  EXPECT_EQ(st.st_mode & 07777u, before.mode) << path;
}

// Googletest builds a new fixture for each test, so each has its own directory and target bytes. A
// test writes the target and the patch, runs the tool there on a pseudo-terminal, and compares the
// screen, the exit status and the files. The target_ string is the expected original content as
// well as what gets written.
class PatchRunTest : public ::testing::Test {
 protected:
  // The length must agree with the "512" size line in ThreeRecords, and the content with its OLD
  // lines: offset 1A2 holds A2, offset 1FF holds FF.
  PatchRunTest() : target_(CountingBytes(512)) {}

  // Writes target_ as it is at the call, so a test that wants other content changes target_ first.
  // A second call puts the original bytes back after a run has patched them.
  void WriteTarget(const std::string& name = "TARGET.BIN") { WriteFile(dir_ / name, target_); }
  void WritePatch(const std::vector<std::string>& lines) {
    // The name is fixed because RunYes passes this one to the tool; each call replaces the
    // previous patch.
    WriteFile(dir_ / "p.hxp", PatchText(lines));
  }
  // A patch of the 512-byte target with a header, a comment and three records.
  std::vector<std::string> ThreeRecords(const std::string& name = "TARGET.BIN") {
    // The offsets are hexadecimal and out of order: 1A2 is 418, then back to 0, then 1FF is 511,
    // the last byte of the target. The second record is in lower case, so both spellings are
    // covered.
    return {"HEXMEND patch", "Example patch", name,         "512",    "#First change",
            "OFS: 1A2",      "OLD: A2 A3",    "NEW: 90 90", "ofs: 0", "old: 00 01 02",
            "new: ff fe fd", "OFS: 1FF",      "OLD: FF",    "NEW: 00"};
  }
  std::string ThreeRecordsApplied() const {
    // The last replacement is built as a one-character string because the literal "\0" would
    // convert to an empty view and replace nothing.
    return Patched(Patched(Patched(target_, 0x1A2, "\x90\x90"), 0, "\xFF\xFE\xFD"), 0x1FF,
                   std::string(1, '\0'));
  }
  // The setup affects only the tool's process, not the test's own. Tests use it to lower the file
  // size limit or to give up root.
  RunResult RunYes(const ChildSetup& setup = {}) {
    return RunWithKeys(dir_.Path(), {"p.hxp"}, {"y"}, setup);
  }
  bool WorkingCopyLeft() const { return Exists(dir_ / kWorkingCopy); }

  // Answers the first patch and, while its run waits at its "holding"
  // comment, the second; gives both results, the first's first.
  static std::pair<RunResult, RunResult> RunSecondWhileFirstHolds(const std::string& firstDir,
                                                                  const std::string& firstPatch,
                                                                  const std::string& secondDir,
                                                                  const std::string& secondPatch) {
    // Both sessions reach their prompt before either is answered, so start-up time cannot decide
    // which run gets its lock first.
    PtySession first(firstDir, {firstPatch});
    PtySession second(secondDir, {secondPatch});
    const bool ready = second.WaitFor(kPrompt) && second.WaitForSingleKeyMode() &&
                       first.WaitFor(kPrompt) && first.WaitForSingleKeyMode();
    // EXPECT is used since the ASSERT macros return without a value and cannot be used in a
    // function that returns a result.
    EXPECT_TRUE(ready);
    first.Send("y");
    // Seeing this comment proves the first run is past its checks and its copy, and so holds its
    // locks. Reading then pauses, and the filler comments that follow fill the terminal's buffer
    // and stall the run.
    EXPECT_TRUE(first.WaitFor("holding"));
    second.Send("y");
    // The second run must finish before the first is read again; reading the first would drain its
    // terminal and let it go on to release its locks.
    RunResult secondResult = second.Finish();
    return {first.Finish(60000), std::move(secondResult)};
  }

  ScratchDir dir_;
  std::string target_;
};

TEST_F(PatchRunTest, AppliesEveryRecordAndKeepsTheMode) {
  WriteTarget();
  ::chmod((dir_ / "TARGET.BIN").c_str(), 0755);
  WritePatch(ThreeRecords());
  const RunResult result = RunYes();
  EXPECT_EQ(result.output, OnScreen(Confirmed("Example patch") + "First change\n"));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(ReadFile(dir_ / "TARGET.BIN"), ThreeRecordsApplied());
  EXPECT_EQ(ModeOf(dir_ / "TARGET.BIN"), 0755u);
  EXPECT_FALSE(WorkingCopyLeft());
}

TEST_F(PatchRunTest, AHeaderOnlyPatchReplacesTheTargetWithItsCopy) {
  WriteTarget();
  WritePatch({"HEXMEND", "Nothing to change", "TARGET.BIN", "512"});
  struct stat before {};
  ::stat((dir_ / "TARGET.BIN").c_str(), &before);
  const RunResult result = RunYes();
  EXPECT_EQ(result.output, OnScreen(Confirmed("Nothing to change")));
  EXPECT_EQ(result.exitStatus, 0);
  struct stat after {};
  ::stat((dir_ / "TARGET.BIN").c_str(), &after);
  // The old target still exists while the copy is made, so the two cannot share an inode number. A
  // changed number shows that the copy took over the name, and that the old file was not rewritten
  // in place.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(dir_ / "TARGET.BIN"), target_);
  EXPECT_FALSE(WorkingCopyLeft());
}

TEST_F(PatchRunTest, ASecondApplicationIsRefusedAndChangesNothing) {
  WriteTarget();
  WritePatch(ThreeRecords());
  // Stops here on failure, since a refusal proves nothing unless the first application went
  // through.
  ASSERT_EQ(RunYes().exitStatus, 0);
  const FileState patched = StateOf(dir_ / "TARGET.BIN");
  const RunResult again = RunYes();
  // The first record expects A2 A3 at 1A2 but now finds 90 90. Its comment comes earlier in the
  // patch, so it is still shown before the refusal.
  EXPECT_EQ(again.output,
            OnScreen(Confirmed("Example patch") + "First change\nBytes not match!!!\n"));
  EXPECT_EQ(again.exitStatus, 1);
  ExpectUnchanged(patched, dir_ / "TARGET.BIN");
  EXPECT_FALSE(WorkingCopyLeft());
}

TEST_F(PatchRunTest, EveryRefusalLeavesTheTargetAsItWas) {
  // Each message shows how far the run got. With "$200", which is 512, the size check passes and
  // the run fails later, at offset 0, where the byte is 00 and not 01. In the case with applied
  // records, two changes succeed before offset 201 (513) is found to lie past the end, yet the
  // target must keep its old bytes because records change only the working copy.
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::string messages;
  } cases[] = {
      {"size differs", {"HEXMEND", "d", "TARGET.BIN", "511"}, "Wrong size of TARGET.BIN!!!\n"},
      {"a size line ending in a blank counts as 0",
       {"HEXMEND", "d", "TARGET.BIN", "512 "},
       "Wrong size of TARGET.BIN!!!\n"},
      {"no size line", {"HEXMEND", "d", "TARGET.BIN"}, "Wrong size of TARGET.BIN!!!\n"},
      {"a negative size", {"HEXMEND", "d", "TARGET.BIN", "-512"}, "Wrong size of TARGET.BIN!!!\n"},
      {"the size in hexadecimal",
       {"HEXMEND", "d", "TARGET.BIN", "$200", "OFS: 0", "OLD: 01"},
       "Bytes not match!!!\n"},
      {"the name is used as read",
       {"HEXMEND", "d", "target.bin", "512"},
       "File target.bin not found!!!\n"},
      {"a blank after the name",
       {"HEXMEND", "d", "TARGET.BIN ", "512"},
       "File TARGET.BIN  not found!!!\n"},
      {"a fault after applied records",
       {"HEXMEND", "d", "TARGET.BIN", "512", "OFS: 0", "OLD: 00", "NEW: 11", "OFS: 1", "OLD: 01",
        "NEW: 22", "#third", "OFS: 201"},
       "third\nError in patch file - wrong offset!!!\n"},
      {"a cut record after a fault-free one is no fault, but a bad one is",
       {"HEXMEND", "d", "TARGET.BIN", "512", "OFS: 0", "OLD: 00", "NEW: 11", ""},
       "Error in patch file - Ofs: not found!!!\n"},
  };
  for (const auto& c : cases) {
    WriteTarget();
    const FileState before = StateOf(dir_ / "TARGET.BIN");
    WritePatch(c.lines);
    const RunResult result = RunYes();
    EXPECT_EQ(result.output, OnScreen(Confirmed("d") + c.messages)) << c.name;
    EXPECT_EQ(result.exitStatus, 1) << c.name;
    ExpectUnchanged(before, dir_ / "TARGET.BIN");
    EXPECT_FALSE(WorkingCopyLeft()) << c.name;
  }
}

TEST_F(PatchRunTest, TargetsThatCannotBePatchedAreNotFound) {
  ::mkdir((dir_ / "directory").c_str(), 0755);
  ::mkfifo((dir_ / "fifo").c_str(), 0644);
  // The empty name gives a message with two blanks in a row. The FIFO has no writer, and a plain
  // blocking open for reading would wait for one, so the run must report it instead of hanging.
  for (const std::string name : {"missing.bin", "directory", "fifo", ""}) {
    WritePatch({"HEXMEND", "d", name, "0"});
    const RunResult result = RunYes();
    EXPECT_EQ(result.output, OnScreen(Confirmed("d") + "File " + name + " not found!!!\n")) << name;
    EXPECT_EQ(result.exitStatus, 1) << name;
    EXPECT_FALSE(WorkingCopyLeft()) << name;
  }
}

TEST_F(PatchRunTest, AReadOnlyTargetIsNotFoundForAnUnprivilegedUser) {
  WriteTarget();
  ::chmod((dir_ / "TARGET.BIN").c_str(), 0444);
  const FileState before = StateOf(dir_ / "TARGET.BIN");
  WritePatch(ThreeRecords());
  // Root is not held back by permission bits, so the run has to give up root for mode 0444 to
  // matter.
  const RunResult result = RunYes(BecomeNobody);
  // Status 77 is how the child reports that it could not change its user; it says nothing about
  // the tool.
  if (result.exitStatus == 77) GTEST_SKIP() << "cannot drop to the user nobody here";
  EXPECT_EQ(result.output, OnScreen(Confirmed("Example patch") + "File TARGET.BIN not found!!!\n"));
  EXPECT_EQ(result.exitStatus, 1);
  ExpectUnchanged(before, dir_ / "TARGET.BIN");
  EXPECT_FALSE(WorkingCopyLeft());
}

TEST_F(PatchRunTest, ATargetLockedByAnotherProcessIsNotFound) {
  WriteTarget();
  const FileState before = StateOf(dir_ / "TARGET.BIN");
  WritePatch(ThreeRecords());
  // A flock lock belongs to the open file description, so it conflicts with the tool's own open of
  // the same file. A read-only descriptor is enough for an exclusive lock, and closing it lets the
  // lock go.
  const int holder = ::open((dir_ / "TARGET.BIN").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const RunResult result = RunYes();
  ::close(holder);
  EXPECT_EQ(result.output, OnScreen(Confirmed("Example patch") + "File TARGET.BIN not found!!!\n"));
  EXPECT_EQ(result.exitStatus, 1);
  ExpectUnchanged(before, dir_ / "TARGET.BIN");
  EXPECT_FALSE(WorkingCopyLeft());
}

TEST_F(PatchRunTest, TwoRunsOnOneTargetNeverLoseAnUpdate) {
  // The first run holds its target, locked, until its copy has replaced it.
  WriteTarget();
  ::mkdir((dir_ / "a").c_str(), 0755);
  ::mkdir((dir_ / "b").c_str(), 0755);
  WriteFile(dir_ / "a/first.hxp", SlowPatch("../TARGET.BIN", 100000));
  WriteFile(dir_ / "b/second.hxp", PatchText({"HEXMEND", "second", "../TARGET.BIN", "512", "OFS: 2",
                                              "OLD: 02", "NEW: 22"}));
  const auto [firstResult, secondResult] =
      RunSecondWhileFirstHolds(dir_ / "a", "first.hxp", dir_ / "b", "second.hxp");
  // Both runs would use the same working copy beside the target, but the locked target is met
  // first. Hence "not found" here, and not the runtime error 011 that two different targets give.
  EXPECT_EQ(secondResult.output,
            OnScreen(Confirmed("second") + "File ../TARGET.BIN not found!!!\n"));
  EXPECT_EQ(secondResult.exitStatus, 1);
  EXPECT_EQ(firstResult.exitStatus, 0);
  // The 200000 records flip byte 0 between 00 and 01, an even number of times, so it ends as 00.
  // Byte 2 keeps 02, which shows that nothing of the second patch got in.
  EXPECT_EQ(ReadFile(dir_ / "TARGET.BIN"), Patched(target_, 1, "\x77"));
}

TEST_F(PatchRunTest, TheWorkingCopyItselfIsNoTarget) {
  WriteTarget(kWorkingCopy);
  const FileState before = StateOf(dir_ / kWorkingCopy);
  WritePatch(ThreeRecords(kWorkingCopy));
  const RunResult result = RunYes();
  // The refusal must come before leftovers are cleared away, because a file at this name would
  // otherwise be deleted as one.
  EXPECT_EQ(result.output,
            OnScreen(Confirmed("Example patch") + "File " + kWorkingCopy + " not found!!!\n"));
  EXPECT_EQ(result.exitStatus, 1);
  ExpectUnchanged(before, dir_ / kWorkingCopy);
}

// What a kill or a power cut leaves at the copy's name is removed and the
// copy made afresh, whoever owns the leftover and however many links it has;
// another link of it keeps its bytes.
TEST_F(PatchRunTest, ALeftoverWorkingCopyIsRemovedAndTheCopyMadeAfresh) {
  const struct {
    const char* name;
    unsigned owner;  // 0: the run's own user
    bool linked;
  } cases[] = {
      {"the run's own", 0, false},
      {"the target owner's, left by root", 65534, false},
      {"the old target of a hard-linked target", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root may give a file to another owner, so without root this case is passed over and the
    // others still run.
    if (c.owner != 0 && ::geteuid() != 0) continue;
    WriteTarget();
    // Far longer than the 512-byte target, so a leftover that was reused without being cut would
    // show in the patched file.
    WriteFile(dir_ / kWorkingCopy, std::string(100000, 'x'));
    if (c.owner != 0) {
      ASSERT_EQ(::chown((dir_ / kWorkingCopy).c_str(), c.owner, c.owner), 0);
    }
    if (c.linked) {
      ASSERT_EQ(::link((dir_ / kWorkingCopy).c_str(), (dir_ / "other").c_str()), 0);
    }
    WritePatch(ThreeRecords());
    const RunResult result = RunYes();
    EXPECT_EQ(result.output, OnScreen(Confirmed("Example patch") + "First change\n"));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(ReadFile(dir_ / "TARGET.BIN"), ThreeRecordsApplied());
    EXPECT_FALSE(WorkingCopyLeft());
    if (c.linked) {
      // Removing the leftover must only take away its name. Truncating or overwriting it in place
      // would change the bytes seen through this second link.
      EXPECT_EQ(ReadFile(dir_ / "other"), std::string(100000, 'x'));
    }
    ::unlink((dir_ / "other").c_str());
  }
}

// A leftover the run cannot open to test its lock stays, and so does the
// target.
TEST_F(PatchRunTest, ALeftoverTheRunCannotOpenStopsIt) {
  WriteTarget();
  ::chmod((dir_ / "TARGET.BIN").c_str(), 0666);
  // The target is open to everyone, so the run gets past the target check and it is this file,
  // closed to nobody, that stops it.
  WriteFile(dir_ / kWorkingCopy, "root's");
  ::chmod((dir_ / kWorkingCopy).c_str(), 0600);
  WritePatch(ThreeRecords());
  const RunResult result = RunYes(BecomeNobody);
  if (result.exitStatus == 77) GTEST_SKIP() << "cannot drop to the user nobody here";
  // On Linux 13 is EACCES, and the error number is also the exit status. The text after the colon
  // is left unchecked.
  EXPECT_TRUE(result.output.starts_with(
      OnScreen(Confirmed("Example patch") + "Runtime error 013 at 0002:")))
      << result.output;
  EXPECT_EQ(result.exitStatus, 13);
  EXPECT_EQ(ReadFile(dir_ / kWorkingCopy), "root's");
  EXPECT_EQ(ReadFile(dir_ / "TARGET.BIN"), target_);
}

TEST_F(PatchRunTest, AWorkingCopyThatIsASymbolicLinkStopsTheRun) {
  WriteTarget();
  WriteFile(dir_ / "other", "someone else's file");
  ::symlink("other", (dir_ / kWorkingCopy).c_str());
  const FileState before = StateOf(dir_ / "TARGET.BIN");
  WritePatch(ThreeRecords());
  const RunResult result = RunYes();
  // Error 40 is ELOOP on Linux, which an open that refuses to follow links gives for a symbolic
  // link. Following it would have put the copy into "other".
  EXPECT_TRUE(result.output.starts_with(
      OnScreen(Confirmed("Example patch") + "Runtime error 040 at 0002:")))
      << result.output;
  EXPECT_EQ(result.exitStatus, 40);
  EXPECT_EQ(ReadFile(dir_ / "other"), "someone else's file");
  ExpectUnchanged(before, dir_ / "TARGET.BIN");
}

TEST_F(PatchRunTest, PatchesATargetInAnotherDirectoryUnderItsName) {
  ::mkdir((dir_ / "sub").c_str(), 0755);
  WriteTarget("sub/TARGET.BIN");
  WritePatch(ThreeRecords("sub/TARGET.BIN"));
  const RunResult result = RunYes();
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(ReadFile(dir_ / "sub/TARGET.BIN"), ThreeRecordsApplied());
  EXPECT_FALSE(WorkingCopyLeft());
  EXPECT_FALSE(Exists(dir_ / ("sub/" + kWorkingCopy)));
}

TEST_F(PatchRunTest, KeepsANameLongerThanSeventyNineCharacters) {
  const std::string longName = std::string(79, 'n') + "-and-more.bin";
  WriteTarget(std::string(79, 'n'));  // what a cut name would open
  // If the name were cut at 79 characters, the run would find this file, with the right size and
  // bytes, and patch it without complaint. Only this snapshot and the check of the long name tell
  // the two apart.
  const FileState decoy = StateOf(dir_ / std::string(79, 'n'));
  WriteTarget(longName);
  WritePatch(ThreeRecords(longName));
  const RunResult result = RunYes();
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(ReadFile(dir_ / longName), ThreeRecordsApplied());
  ExpectUnchanged(decoy, dir_ / std::string(79, 'n'));
}

TEST_F(PatchRunTest, AFullDiskDuringTheCopyIsReportedWithBothCounts) {
  WriteTarget();
  const FileState before = StateOf(dir_ / "TARGET.BIN");
  WritePatch(ThreeRecords());
  const RunResult result = RunYes([] {
    // The limit stands in for a full disk. It applies to regular files and not to the terminal, so
    // messages still appear. Exceeding it also raises SIGXFSZ, whose default action ends the
    // process, so exit status 1 shows that the run survives the signal. The counts are 512 bytes
    // read and 0 written.
    const rlimit noRoom{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &noRoom);
  });
  EXPECT_EQ(result.output,
            OnScreen(Confirmed("Example patch") + "512 0\nWrite error - not enough space?\n"));
  EXPECT_EQ(result.exitStatus, 1);
  ExpectUnchanged(before, dir_ / "TARGET.BIN");
  EXPECT_FALSE(WorkingCopyLeft());
}

TEST_F(PatchRunTest, CopiesATargetOfManyBlocks) {
  target_ = CountingBytes(3 * 30000 + 7);
  WriteTarget();
  // Offset 15F8F is 89999, so the two bytes lie on either side of 90000, where the third block of
  // 30000 ends and the last one, of 7 bytes, begins.
  WritePatch({"HEXMEND", "d", "TARGET.BIN", std::to_string(target_.size()), "OFS: 15F8F",
              "OLD: 8F 90", "NEW: 00 00"});
  const RunResult result = RunYes([] {
    // Two blocks take 60000 bytes, which leaves 10000 for the third; the message therefore reads
    // "30000 10000".
    const rlimit room{70000, 70000};  // the third block fits only in part
    ::setrlimit(RLIMIT_FSIZE, &room);
  });
  EXPECT_EQ(result.output,
            OnScreen(Confirmed("d") + "30000 10000\nWrite error - not enough space?\n"));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_FALSE(WorkingCopyLeft());

  // Runs again without the limit on the same target, which works only if the failed run left it
  // whole and no lock behind.
  EXPECT_EQ(RunYes().exitStatus, 0);
  EXPECT_EQ(ReadFile(dir_ / "TARGET.BIN"), Patched(target_, 0x15F8F, std::string(2, '\0')));
}

// The working copy lives beside the target, so a directory that cannot take
// it stops the run before anything is copied.
TEST_F(PatchRunTest, AnUnwritableTargetDirectoryStopsTheRunBeforeTheCopy) {
  ::mkdir((dir_ / "locked").c_str(), 0755);
  WriteTarget("locked/TARGET.BIN");
  ::chmod((dir_ / "locked/TARGET.BIN").c_str(), 0666);
  ::chmod((dir_ / "locked").c_str(), 0555);
  // Taken after the mode changes, so that 0666 is the mode compared. That mode lets nobody open
  // the target, which leaves the directory's 0555 as the only obstacle.
  const FileState before = StateOf(dir_ / "locked/TARGET.BIN");
  WritePatch(ThreeRecords("locked/TARGET.BIN"));
  const RunResult result = RunYes(BecomeNobody);
  if (result.exitStatus == 77) GTEST_SKIP() << "cannot drop to the user nobody here";
  EXPECT_TRUE(result.output.starts_with(
      OnScreen(Confirmed("Example patch") + "Runtime error 013 at 0002:")))
      << result.output;
  EXPECT_EQ(result.exitStatus, 13);
  ExpectUnchanged(before, dir_ / "locked/TARGET.BIN", /*readByOwner=*/false);
  EXPECT_FALSE(WorkingCopyLeft());
  EXPECT_FALSE(Exists(dir_ / ("locked/" + kWorkingCopy)));
}

TEST_F(PatchRunTest, TheInterruptKeyDuringTheRecordsShowsItsMarkOnce) {
  WriteTarget();
  const FileState before = StateOf(dir_ / "TARGET.BIN");
  WriteFile(dir_ / "p.hxp", SlowPatch("TARGET.BIN"));
  PtySession session(dir_.Path(), {"p.hxp"});
  ASSERT_TRUE(session.WaitFor(kPrompt));
  // Without this wait the key could arrive while the terminal still collects whole lines, and a
  // "y" with no line end would not reach the tool.
  ASSERT_TRUE(session.WaitForSingleKeyMode());
  session.Send("y");
  ASSERT_TRUE(session.WaitFor("holding"));
  session.Send("\x03");  // the terminal echoes "^C" and interrupts the tool
  const RunResult result = session.Finish(60000);
  // The patch's "#done" comment is absent, so the run stopped among the records and did not finish
  // first. No filler is used here, so the run is not stalled on its terminal when the key arrives.
  EXPECT_EQ(result.output, OnScreen(Confirmed("slow") + "holding\n^C\n"));
  EXPECT_EQ(result.exitStatus, 255);
  ExpectUnchanged(before, dir_ / "TARGET.BIN");
}

TEST_F(PatchRunTest, TwoRunsInOneDirectoryNeverShareTheWorkingCopy) {
  // The first run holds the working copy while it waits for its terminal.
  WriteFile(dir_ / "first.hxp", SlowPatch("first.bin", 100000));
  WriteFile(dir_ / "second.hxp", PatchText(ThreeRecords("second.bin")));
  WriteTarget("first.bin");
  WriteTarget("second.bin");
  const FileState secondBefore = StateOf(dir_ / "second.bin");

  const auto [firstResult, secondResult] =
      RunSecondWhileFirstHolds(dir_.Path(), "first.hxp", dir_.Path(), "second.hxp");

  // Error 11 is EAGAIN on Linux, the answer to a lock that is already held. The second target is
  // free and passes its check, so the run fails only at the shared copy name, and must not remove
  // that file as a leftover.
  EXPECT_TRUE(secondResult.output.starts_with(
      OnScreen(Confirmed("Example patch") + "Runtime error 011 at 0002:")))
      << secondResult.output;
  EXPECT_EQ(secondResult.exitStatus, 11);
  ExpectUnchanged(secondBefore, dir_ / "second.bin");
  EXPECT_EQ(firstResult.exitStatus, 0) << firstResult.output;
  // The first run finishing with its own bytes shows that the second neither deleted nor wrote to
  // the copy in use.
  EXPECT_EQ(ReadFile(dir_ / "first.bin"), Patched(target_, 1, "\x77"));
  EXPECT_FALSE(WorkingCopyLeft());
}

}  // namespace
}  // namespace hexmend::testing
