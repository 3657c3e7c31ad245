// Hostile patch files and environments: none may crash or hang the tool or
// touch the target wrongly. Each row gives what the screen ends with and the
// exit status; the tool's input is a piped "y".
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/patch_files.h"
#include "tests/pty_run.h"
#include "tests/recording_console.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

// Runs the tool as a child process in a scratch directory and judges it from outside, by its
// screen, its exit status and the bytes left in the directory. The first test walks a table of
// patches and preparations with one loop; the other two cover what a row cannot say, a leftover
// owned by another user and a limit on address space. The helpers build the same bytes in each
// run, so a failing case can be repeated. Exit status 77 means the child could not change its
// user, which skips the case.
const std::string kWorkingCopy = "(hexme).$1$";
const std::string kTarget = "T.BIN";
// Turns the byte at offset 1 from 01 to 11. The loop's check for patched rows relies on exactly
// this change, so the two must be altered together.
const std::string kRecords = PatchText({"OFS: 1", "OLD: 01", "NEW: 11"});

// The defaults describe the 512-byte target that the loop writes. The parameters can only be
// replaced from the left, so a row that wants another size must also give description and name.
std::string Header(const std::string& description = "d", const std::string& name = kTarget,
                   const std::string& size = "512") {
  return PatchText({"HEXMEND", description, name, size});
}

// A linear congruential generator with a fixed seed. It takes the top eight bits of the state,
// because the low bits of such a generator repeat after short periods.
std::string PseudoRandomBytes(std::size_t length) {
  std::string bytes(length, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// One row of the table, filled in the order of the fields. `prepare` runs in the test's process
// once the files stand; `inChild` changes the child alone, such as its descriptors or user.
struct HostileCase {
  const char* name;
  std::string patch;
  std::function<void(const ScratchDir&)> prepare = {};
  ChildSetup inChild = {};
  // The end of the screen; a "Runtime error NNN" ending stands for the whole
  // report with any location, and an empty one for a screen with nothing on
  // it (the output could take nothing).
  std::string screenEnd;
  // Rows that leave out the last two fields expect a refusal: status 1 and a target with its old
  // bytes.
  int exitStatus = 1;
  bool patched = false;
};

bool EndsAsExpected(const std::string& screen, const std::string& expected) {
  // This must come first: ends_with is true of an empty ending, so a row that expects silence
  // would otherwise accept any screen.
  if (expected.empty()) return screen.empty();
  const std::string report = "Runtime error ";
  if (expected.starts_with(report)) {
    // The 14 characters of the prefix are cut off and std::stoi reads the rest in base ten, so
    // "013" gives 13 and not the octal 11.
    return EndsWithFatalReport(screen, std::stoi(expected.substr(report.size())));
  }
  return screen.ends_with(expected);
}

// The link's text need not name an existing file, which lets a loop be built. A failed ASSERT here
// leaves this helper only; the calling test goes on.
void MakeSymlink(const ScratchDir& dir, const std::string& to, const std::string& name) {
  ASSERT_EQ(::symlink(to.c_str(), (dir / name).c_str()), 0);
}

TEST(HostileInputTest, NothingCrashesHangsOrTouchesTheTargetWrongly) {
  const std::string big(20 << 20, 'x');
  std::string millionEmptyLines;
  for (int i = 0; i < 1000000; ++i) millionEmptyLines += "\r\n";
  // Strings with a NUL inside are built with an explicit length, since the constructor would
  // otherwise stop at the NUL. "51\0002" is 5, 1, NUL, 2, as an octal escape takes at most three
  // digits; "NEW: \0" is split from "1" so that the two do not merge into one escape.
  const std::vector<HostileCase> cases = {
      {"binary garbage", PseudoRandomBytes(4096), {}, {}, "Invalid patch file!!!\n"},
      {"a NUL in the signature",
       std::string("HEX\0MEND\r\n", 10),
       {},
       {},
       "Invalid patch file!!!\n"},
      {"a NUL in the description",
       Header(std::string("de\0sc", 5)) + kRecords,
       {},
       {},
       "de^@sc\nDo you wish to continue(Y/N)?y\n",
       0,
       true},
      {"a NUL in the target name",
       Header("d", std::string("T.BIN\0x", 7)),
       {},
       {},
       "File T.BIN^@x not found!!!\n"},
      {"a NUL in the size",
       Header("d", kTarget, std::string("51\0002", 4)),
       {},
       {},
       "Wrong size of T.BIN!!!\n"},
      {"a NUL in a keyword",
       Header() + PatchText({std::string("OF\0:1", 5)}),
       {},
       {},
       "Error in patch file - Ofs: not found!!!\n"},
      {"a NUL in an offset",
       Header() + PatchText({std::string("OFS: 1\0", 7)}),
       {},
       {},
       "Error in patch file - wrong offset!!!\n"},
      {"a NUL in old bytes",
       Header() + PatchText({"OFS: 1", std::string("OLD: 01\0", 8)}),
       {},
       {},
       "Error in patch file - wrong bytes to be replaced!!!\n"},
      {"a NUL in new bytes",
       Header() + PatchText({"OFS: 1", "OLD: 01",
                             std::string("NEW: \0"
                                         "1",
                                         7)}),
       {},
       {},
       "Error in patch file - wrong bytes to replace!!!\n"},
      {"a 20 MB description",
       Header(big) + kRecords,
       {},
       {},
       std::string(255, 'x') + "\nDo you wish to continue(Y/N)?y\n",
       0,
       true},
      {"a million empty lines",
       Header() + millionEmptyLines,
       {},
       {},
       "Error in patch file - Ofs: not found!!!\n"},
      {"terminal escape sequences in the description",
       Header("\x1b[2J\x1b[1;1HHarmless\x1b]0;title\x07") + kRecords,
       {},
       {},
       "^[[2J^[[1;1HHarmless^[]0;title^G\nDo you wish to continue(Y/N)?y\n",
       0,
       true},
      {"a target that is a FIFO",
       Header("d", "fifo", "0"),
       [](const ScratchDir& dir) { ::mkfifo((dir / "fifo").c_str(), 0666); },
       {},
       "File fifo not found!!!\n"},
      {"a target that is a directory",
       Header("d", "sub", "0"),
       [](const ScratchDir& dir) { ::mkdir((dir / "sub").c_str(), 0755); },
       {},
       "File sub not found!!!\n"},
      {"a target that is a symbolic-link loop",
       Header("d", "loop", "0"),
       [](const ScratchDir& dir) {
         // loop points to loop2 and loop2 back to loop, so resolving either name never reaches a
         // file.
         MakeSymlink(dir, "loop2", "loop");
         MakeSymlink(dir, "loop", "loop2");
       },
       {},
       "File loop not found!!!\n"},
      {"a target that is /dev/zero",
       Header("d", "/dev/zero", "0"),
       {},
       {},
       "File /dev/zero not found!!!\n"},
      {"a target that is the patch file",
       Header("d", "p.hxp", "512"),
       {},
       {},
       "Wrong size of p.hxp!!!\n"},
      {"standard output closed", Header() + kRecords, {}, [] { ::close(STDOUT_FILENO); }, "", 9},
      {"a broken pipe on standard output",
       Header() + kRecords,
       {},
       [] {
         // The pipe is made in the child and its one read end closed, so a write finds no reader.
         // The row expects exit status 32, EPIPE on Linux, rather than death by SIGPIPE.
         int ends[2];
         if (::pipe(ends) != 0) ::_exit(126);
         ::close(ends[0]);
         ::dup2(ends[1], STDOUT_FILENO);
       },
       "",
       32},
      {"a read-only working directory", Header() + kRecords,
       [](const ScratchDir& dir) {
         ::chmod((dir / kTarget).c_str(), 0666);
         ::chmod(dir.Path().c_str(), 0555);
       },
       BecomeNobody, "Runtime error 013", 13},
      {"a leftover working copy that is a symbolic link",
       Header() + kRecords,
       [](const ScratchDir& dir) { MakeSymlink(dir, "other", kWorkingCopy); },
       {},
       "Runtime error 040",
       40},
      {"a leftover working copy that is a FIFO",
       Header() + kRecords,
       [](const ScratchDir& dir) { ::mkfifo((dir / kWorkingCopy).c_str(), 0600); },
       {},
       "Runtime error 021",
       21},
      // The debris of a killed run on a hard-linked target: removed, and the
      // other link keeps its bytes.
      {"a leftover working copy with a second link",
       Header() + kRecords,
       [](const ScratchDir& dir) { ::link((dir / "other").c_str(), (dir / kWorkingCopy).c_str()); },
       {},
       "y\n",
       0,
       true},
  };
  for (const HostileCase& c : cases) {
    ScratchDir dir;
    const std::string original = CountingBytes(512);
    WriteFile(dir / kTarget, original);
    // A bystander file: the link rows make the working copy's name lead to it, so a write through
    // that name would show in its bytes.
    WriteFile(dir / "other", "someone else's");
    WriteFile(dir / "p.hxp", c.patch);
    if (c.prepare) c.prepare(dir);
    // The read-only row takes the write permission off the directory, and the chmod after the run
    // gives it back.
    const RunResult result = RunPiped(dir.Path(), {"p.hxp"}, "y", c.inChild);
    ::chmod(dir.Path().c_str(), 0777);
    if (result.exitStatus == 77) {
      std::cout << "skipped, cannot drop to the user nobody: " << c.name << "\n";
      continue;
    }
    EXPECT_TRUE(EndsAsExpected(result.output, c.screenEnd)) << c.name << "\n"
                                                            << result.output.substr(0, 2000);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name;
    std::string expected = original;
    if (c.patched) expected[1] = 0x11;
    EXPECT_EQ(ReadFile(dir / kTarget), expected) << c.name;
    EXPECT_EQ(ReadFile(dir / "other"), "someone else's") << c.name;
    EXPECT_EQ(ReadFile(dir / "p.hxp"), c.patch) << c.name;
    // The fatal rows are left out, as two of them, statuses 40 and 21, have the test's own entry
    // standing at that name.
    if (c.exitStatus <= 1) {
      EXPECT_FALSE(Exists(dir / kWorkingCopy)) << c.name;
    }
  }
}

// A leftover at the copy's name is the debris of a run that was killed: root
// removes it whoever owns it, and its other links keep their bytes.
TEST(HostileInputTest, ALeftoverWorkingCopyOfAnotherUserIsRemovedByRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  ScratchDir dir;
  WriteFile(dir / kTarget, CountingBytes(512));
  WriteFile(dir / kWorkingCopy, "theirs");
  ASSERT_EQ(::chown((dir / kWorkingCopy).c_str(), 65534, 65534), 0);
  // The second link is made before the run: it tells removal of the name from truncating or
  // writing the file, which would change these bytes too.
  ASSERT_EQ(::link((dir / kWorkingCopy).c_str(), (dir / "theirs").c_str()), 0);
  WriteFile(dir / "p.hxp", Header() + kRecords);
  const RunResult result = RunPiped(dir.Path(), {"p.hxp"}, "y");
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_FALSE(Exists(dir / kWorkingCopy));
  EXPECT_EQ(ReadFile(dir / "theirs"), "theirs");
  EXPECT_NE(ReadFile(dir / kTarget), CountingBytes(512));
}

// Address-space limits from too little to start the tool up to enough to
// apply a patch whose records go through a batch after the copy exists:
// memory that cannot be had is the fatal stop with ENOMEM, the target as it
// was and no copy left, never an abort.
TEST(HostileInputTest, MemoryThatCannotBeHadIsAFatalStop) {
#ifdef HEXMEND_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime needs an address space without limit";
#endif
  const std::string original = PseudoRandomBytes(100000);
  const std::string applied = Patched(original, 0x10000, "\x5A");
  char old[8];
  // Without the cast a negative char would be widened with its sign, so A7 would print as FFFFFFA7
  // and be cut to "OLD: FF" by the buffer.
  std::snprintf(old, sizeof old, "OLD: %02X", static_cast<unsigned char>(original[0x10000]));
  const std::string patch =
      Header("d", kTarget, "100000") + PatchText({"OFS: 10000", old, "NEW: 5A"});
  int stopped = 0;
  int applies = 0;
  // Steps of 64 KiB from 2 to 12 MiB, 161 runs in all, so the shortage can strike at different
  // points of the work.
  for (rlim_t limit = rlim_t{2} << 20; limit <= rlim_t{12} << 20; limit += rlim_t{64} << 10) {
    ScratchDir dir;
    WriteFile(dir / kTarget, original);
    WriteFile(dir / "p.hxp", patch);
    const RunResult run = RunPiped(dir.Path(), {"p.hxp"}, "y", [limit] {
      const rlimit room{limit, limit};
      ::setrlimit(RLIMIT_AS, &room);
    });
    SCOPED_TRACE(std::to_string(limit >> 10) + " KiB: " + run.output);
    EXPECT_FALSE(Exists(dir / kWorkingCopy));
    // Both conditions are needed: 127 alone could come from the tool, while a missing banner shows
    // it never began.
    if (run.exitStatus == 127 && run.output.find("HEXMEND") == std::string::npos) {
      EXPECT_EQ(ReadFile(dir / kTarget), original);  // the loader could not start it
    } else if (run.exitStatus == 0) {
      ++applies;
      EXPECT_EQ(ReadFile(dir / kTarget), applied);
    } else {
      ++stopped;
      EXPECT_EQ(run.exitStatus, 12);
      EXPECT_TRUE(EndsWithFatalReport(run.output, 12));
      EXPECT_EQ(ReadFile(dir / kTarget), original);
    }
  }
  // Both outcomes must have occurred; otherwise the range of limits missed the border and the loop
  // proved little.
  EXPECT_GT(stopped, 0);
  EXPECT_GT(applies, 0);
}

}  // namespace
}  // namespace hexmend::testing
