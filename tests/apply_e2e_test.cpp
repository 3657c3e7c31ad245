// hexmend-kit apply run as a user runs it: in a pseudo-terminal for the
// question and without one with --yes, each refusal before the question and
// each answer judged by the screen, the exit status and the files.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/kit_process.h"
#include "tests/patch_files.h"
#include "tests/pty_run.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

constexpr std::string_view kQuestionEnd = "? [y/N] ";

const std::string kOriginal = CountingBytes(300);
// Line 6 changes 0x10 and 0x12 (0x11 stays), line 10 changes 0x100.
const std::string kPatch =
    PatchText({"HEXMEND patch", "Fix the \x1b[1mbanner", "T.BIN", "300", "#The banner", "OFS: 10",
               "OLD: 10 11 12", "NEW: 41 11 42", "#The count", "OFS: 100", "OLD: 00", "NEW: 43"});
const std::string kPatched = Patched(Patched(kOriginal, 0x10,
                                             "A\x11"
                                             "B"),
                                     0x100, "C");
const std::string kQuestion =
    "Fix the ^[[1mbanner\nThe banner\nThe count\n"
    "apply 2 records to T.BIN (300 bytes, 3 bytes change)? [y/N] ";

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "T.BIN", kOriginal);
    WriteFile(dir_ / "p.hxp", kPatch);
  }
  std::vector<std::string> Files() const { return NamesIn(dir_.Path()); }
  // Runs apply in a pseudo-terminal and answers its question with `key`.
  RunResult Answer(const std::vector<std::string>& arguments, std::string_view key) {
    PtySession session(dir_.Path(), arguments, {}, HEXMEND_KIT_BINARY);
    EXPECT_TRUE(session.WaitFor(kQuestionEnd) && session.WaitForSingleKeyMode());
    session.Send(key);
    RunResult result = session.Finish();
    const termios now = session.SettingsNow();
    EXPECT_EQ(now.c_lflag, session.SettingsBefore().c_lflag);
    EXPECT_EQ(now.c_iflag, session.SettingsBefore().c_iflag);
    return result;
  }

  ScratchDir dir_;
};

TEST_F(ApplyTest, OnlyYesAppliesAndEveryOtherAnswerLeavesTheTarget) {
  RunResult result;
  for (const std::string yes : {"y", "Y"}) {
    WriteFile(dir_ / "T.BIN", kOriginal);
    result = Answer({"apply", "p.hxp"}, yes);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output,
              OnScreen(kQuestion + yes + "\npatched T.BIN: 2 records, 3 bytes changed\n"));
    EXPECT_EQ(ReadFile(dir_ / "T.BIN"), kPatched);
  }

  const struct {
    std::string key;
    std::string echo;
  } declined[] = {{"n", "n"},   {"N", "N"},   {"\r", ""},     {"\x1b", ""},
                  {"\x03", ""}, {"\x04", ""}, {"\x1b[A", ""}, {"x", "x"}};
  for (const auto& answer : declined) {
    WriteFile(dir_ / "T.BIN", kOriginal);
    result = Answer({"apply", "p.hxp"}, answer.key);
    EXPECT_EQ(result.exitStatus, 1) << answer.key;
    EXPECT_EQ(result.output, OnScreen(kQuestion + answer.echo + "\nhexmend-kit: not applied\n"))
        << answer.key;
    EXPECT_EQ(ReadFile(dir_ / "T.BIN"), kOriginal) << answer.key;
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"T.BIN", "p.hxp"}));
}

TEST_F(ApplyTest, ASignalAtTheQuestionRestoresTheTerminalAndWritesNothing) {
  PtySession session(dir_.Path(), {"apply", "p.hxp"}, {}, HEXMEND_KIT_BINARY);
  ASSERT_TRUE(session.WaitFor(kQuestionEnd) && session.WaitForSingleKeyMode());
  session.Signal(SIGTERM);
  const RunResult result = session.Finish();
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(session.SettingsNow().c_lflag, session.SettingsBefore().c_lflag);
  EXPECT_EQ(ReadFile(dir_ / "T.BIN"), kOriginal);
  EXPECT_EQ(Files(), (std::vector<std::string>{"T.BIN", "p.hxp"}));
}

// What changes while the question waits is found before anything is
// written: the target itself, or a directory at the working copy's name.
TEST_F(ApplyTest, WhatChangesWhileTheQuestionWaitsIsFoundBeforeAnythingIsWritten) {
  const std::string saved = Patched(kOriginal, 0x20, "saved");
  const struct {
    std::string what;
    std::function<void()> change;
    int exitStatus;
    std::string said;
    std::string target;  // "-": no T.BIN
  } cases[] = {
      {"the target saved over", [&] { WriteFile(dir_ / "T.BIN", saved); }, 2,
       "hexmend-kit: T.BIN changed after it was checked; nothing written\n", saved},
      {"the target removed", [&] { std::filesystem::remove(dir_ / "T.BIN"); }, 2,
       "hexmend-kit: T.BIN changed after it was checked; nothing written\n", "-"},
      // Written over in place: the record added was never shown nor checked.
      {"a record added to the patch",
       [&] { WriteFile(dir_ / "p.hxp", kPatch + "OFS: 0\r\nOLD: 00\r\nNEW: 44\r\n"); }, 3,
       "hexmend-kit: p.hxp changed after it was checked; nothing written\n", kOriginal},
      {"a directory at the copy's name",
       [&] { std::filesystem::create_directory(dir_ / "(hexme).$1$"); }, 3,
       "hexmend-kit: T.BIN: cannot make the working copy: Is a directory\n", kOriginal},
  };
  for (const auto& c : cases) {
    WriteFile(dir_ / "T.BIN", kOriginal);
    WriteFile(dir_ / "p.hxp", kPatch);
    PtySession session(dir_.Path(), {"apply", "p.hxp"}, {}, HEXMEND_KIT_BINARY);
    ASSERT_TRUE(session.WaitFor(kQuestionEnd) && session.WaitForSingleKeyMode()) << c.what;
    c.change();
    session.Send("y");
    const RunResult result = session.Finish();
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.what;
    EXPECT_EQ(result.output, OnScreen(kQuestion + "y\n" + c.said)) << c.what;
    std::filesystem::remove(dir_ / "(hexme).$1$");
    if (c.target == "-") {
      EXPECT_EQ(Files(), (std::vector<std::string>{"p.hxp"})) << c.what;
      continue;
    }
    EXPECT_EQ(ReadFile(dir_ / "T.BIN"), c.target) << c.what;
    EXPECT_EQ(Files(), (std::vector<std::string>{"T.BIN", "p.hxp"})) << c.what;
  }
}

TEST_F(ApplyTest, YesAppliesWithoutATerminalFromAFileOrStandardInput) {
  KitResult result = RunKit(dir_, {"apply", "p.hxp", "--yes"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "patched T.BIN: 2 records, 3 bytes changed\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFile(dir_ / "T.BIN"), kPatched);

  // TARGET stands for line 3's name; the patch comes through a pipe.
  WriteFile(dir_ / "OTHER", kOriginal);
  result = RunKit(dir_, {"apply", "-y", "-", "OTHER"}, {}, kPatch);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "patched OTHER: 2 records, 3 bytes changed\n");
  EXPECT_EQ(ReadFile(dir_ / "OTHER"), kPatched);
  EXPECT_EQ(Files(), (std::vector<std::string>{"OTHER", "T.BIN", "p.hxp"}));

  // Chained records: the second changes a byte the first wrote.
  WriteFile(dir_ / "T.BIN", kOriginal);
  WriteFile(dir_ / "chain.hxp", PatchText({"HEXMEND", "d", "T.BIN", "300", "OFS: 10", "OLD: 10 11",
                                           "NEW: 20 21", "OFS: 11", "OLD: 21", "NEW: 22"}));
  result = RunKit(dir_, {"apply", "chain.hxp", "--yes"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, "patched T.BIN: 2 records, 3 bytes changed\n");
  EXPECT_EQ(ReadFile(dir_ / "T.BIN"), Patched(kOriginal, 0x10, "\x20\x22"));
}

TEST_F(ApplyTest, WithoutATerminalOrWithThePatchOnStandardInputItAsksForYes) {
  const std::string refusal =
      "hexmend-kit: apply asks on a terminal; give --yes to apply without asking\n";
  KitResult result = RunKit(dir_, {"apply", "p.hxp"});
  EXPECT_EQ(result.exitStatus, 64);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, refusal);

  PtySession session(dir_.Path(), {"apply", "-"}, {}, HEXMEND_KIT_BINARY);
  const RunResult onTerminal = session.Finish();
  EXPECT_EQ(onTerminal.exitStatus, 64);
  EXPECT_EQ(onTerminal.output, OnScreen(refusal));
  EXPECT_EQ(ReadFile(dir_ / "T.BIN"), kOriginal);
}

// Each refusal is check's lines for what fails and its verdict, with its
// status, before anything is asked: on a terminal and with --yes alike.
TEST_F(ApplyTest, WhatCheckRefusesIsSaidBeforeAnyQuestion) {
  std::string otherBuild = kOriginal;
  otherBuild[0x11] = 'x';
  otherBuild[0x100] = 'y';
  {
    WriteFile(dir_ / "ORIGINAL", kOriginal);
    const KitResult made = RunKit(dir_, {"seal", "p.hxp", "ORIGINAL", "-o", "s.hxp"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    std::filesystem::remove(dir_ / "ORIGINAL");
  }
  const std::string kOtherBuildReport =
      "line 6: offset 10: mismatch: expected 10 11 12, found 10 78 12 (found 0x100 bytes later)\n"
      "line 10: offset 100: mismatch: expected 00, found 79 (found 0x100 bytes earlier)\n"
      "verdict: would be refused\n";
  std::string sameSize = kOriginal;
  sameSize[0x50] = 'z';  // the records apply, but this is another build
  const struct {
    std::string what;
    std::string patch;
    std::string target;  // T.BIN's bytes; "-": no T.BIN
    std::vector<std::string> more;
    int exitStatus;
    std::string report;
  } cases[] = {
      {"the wrong directory",
       "p.hxp",
       "-",
       {},
       2,
       "hexmend would stop: File T.BIN not found!!! (no such file)\nverdict: would be refused\n"},
      {"the wrong size",
       "p.hxp",
       kOriginal.substr(1),
       {},
       2,
       "expected size: 300, actual size: 299\nWrong size of T.BIN!!!\nverdict: would be refused\n"},
      {"another build", "p.hxp", otherBuild, {}, 2, kOtherBuildReport},
      {"another build, sealed",
       "s.hxp",
       sameSize,
       {},
       4,
       "sha256 before: differs\nverdict: applies to a different file\n"},
      {"one record of two",
       "p.hxp",
       Patched(kOriginal, 0x100, "\x01"),
       {},
       2,
       "line 10: offset 100: mismatch: expected 00, found 01 (found 0x100 bytes earlier)\n"
       "verdict: would be refused\n"},
      {"a faulty patch",
       "bad.hxp",
       kOriginal,
       {},
       3,
       "line 7: Error in patch file - wrong bytes to be replaced!!!\nverdict: faulty patch\n"},
      {"already applied",
       "p.hxp",
       kPatched,
       {},
       1,
       "line 6: offset 10: already applied\nline 10: offset 100: already applied\n"
       "verdict: already applied\n"},
      {"already applied, sealed",
       "s.hxp",
       kPatched,
       {},
       1,
       "line 9: offset 10: already applied\nline 13: offset 100: already applied\n"
       "sha256 before: differs\nsha256 after: matches\nverdict: already applied\n"},
      {"TARGET given, another build", "p.hxp", kOriginal, {"OTHER"}, 2, kOtherBuildReport},
  };
  WriteFile(dir_ / "bad.hxp", PatchText({"HEXMEND", "d", "T.BIN", "300", "#c", "OFS: 10",
                                         "OLD: 10 1G", "NEW: 00 00"}));
  WriteFile(dir_ / "OTHER", otherBuild);
  for (const auto& c : cases) {
    std::filesystem::remove(dir_ / "T.BIN");
    if (c.target != "-") WriteFile(dir_ / "T.BIN", c.target);
    std::vector<std::string> arguments = {"apply", c.patch};
    arguments.insert(arguments.end(), c.more.begin(), c.more.end());

    PtySession session(dir_.Path(), arguments, {}, HEXMEND_KIT_BINARY);
    const RunResult asked = session.Finish();
    EXPECT_EQ(asked.exitStatus, c.exitStatus) << c.what;
    EXPECT_EQ(asked.output, OnScreen(c.report)) << c.what;

    arguments.push_back("--yes");
    const KitResult result = RunKit(dir_, arguments);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.what;
    EXPECT_EQ(result.out, c.report) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
    if (c.target != "-") {
      EXPECT_EQ(ReadFile(dir_ / "T.BIN"), c.target) << c.what;
    }
    EXPECT_EQ(ReadFile(dir_ / "OTHER"), otherBuild) << c.what;
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"OTHER", "T.BIN", "bad.hxp", "p.hxp", "s.hxp"}));

  // What stands at the working copy's name is forecast as hexmend would stop.
  WriteFile(dir_ / "T.BIN", kOriginal);
  std::filesystem::create_directory(dir_ / "(hexme).$1$");
  PtySession session(dir_.Path(), {"apply", "p.hxp"}, {}, HEXMEND_KIT_BINARY);
  const RunResult asked = session.Finish();
  EXPECT_EQ(asked.exitStatus, 2);
  EXPECT_EQ(asked.output, OnScreen("hexmend would stop: Runtime error 021 (Is a directory)\n"
                                   "verdict: would be refused\n"));
  EXPECT_EQ(ReadFile(dir_ / "T.BIN"), kOriginal);
}

}  // namespace
}  // namespace hexmend::testing
