// The tool's start: banner, argument, patch file header and the confirmation,
// driven through a real terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/patch_files.h"
#include "tests/pty_run.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

// These are the shared texts as std::string, so that the expected screens below can be joined with
// +.
const std::string kBanner(kBannerLines);
const std::string kAsk(kPrompt);

// A fault signal's core dump would only slow the tests down.
void NoCoreDumps() {
  // A zero limit allows no core file at all. The hard limit is zero as well, so an unprivileged
  // process cannot raise it again.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

class RunStartTest : public ::testing::Test {
 protected:
  // WriteFile truncates, so a test may call this again in a loop and p.hxp holds just the latest
  // text.
  void WritePatch(const std::string& text) { WriteFile(dir_ / "p.hxp", text); }
  // Each element of keys is one key press, which can be several bytes long, such as the escape
  // sequence of F12.
  RunResult Run(const std::vector<std::string>& keys) {
    return RunWithKeys(dir_.Path(), {"p.hxp"}, keys);
  }

  ScratchDir dir_;
};

TEST_F(RunStartTest, AnyArgumentCountButOneGivesTheUsageLine) {
  // One argument too few and one too many. No keys are given, because the tool ends before it asks
  // anything.
  const std::vector<std::vector<std::string>> argumentLists = {{}, {"a", "b"}};
  for (const auto& arguments : argumentLists) {
    const RunResult result = RunWithKeys(dir_.Path(), arguments, {});
    EXPECT_EQ(result.output, OnScreen(kBanner + "Usage: HEXMEND patch_file\n"));
    EXPECT_EQ(result.exitStatus, 1);
  }
}

TEST_F(RunStartTest, AMissingPatchFileIsNamed) {
  const RunResult result = RunWithKeys(dir_.Path(), {"missing.hxp"}, {});
  EXPECT_EQ(result.output, OnScreen(kBanner + "Patch file missing.hxp not found!!!\n"));
  EXPECT_EQ(result.exitStatus, 1);
}

TEST_F(RunStartTest, TheFirstLineMustCarryTheSignature) {
  // The signature is matched as a prefix and without regard to case. A leading blank or a missing
  // last letter makes the file invalid.
  const struct {
    std::string firstLine;
    bool valid;
  } cases[] = {
      {"HEXMEND", true}, {"hexmend", true},   {"HeXmEnD and more", true},
      {"HEXMEN", false}, {" HEXMEND", false}, {"PATCH", false},
  };
  for (const auto& c : cases) {
    WritePatch(PatchText({c.firstLine, "Describe"}));
    // A valid patch gets as far as the question and needs the "n" to end; an invalid one stops
    // before it, so no key is sent.
    const RunResult result =
        Run(c.valid ? std::vector<std::string>{"n"} : std::vector<std::string>{});
    const std::string expected = c.valid ? "Describe\n" + kAsk + "n\n" : "Invalid patch file!!!\n";
    EXPECT_EQ(result.output, OnScreen(kBanner + expected)) << c.firstLine;
    // Declining is a normal end with status 0, unlike an invalid file.
    EXPECT_EQ(result.exitStatus, c.valid ? 0 : 1) << c.firstLine;
  }
}

TEST_F(RunStartTest, AnEmptyPatchFileIsInvalid) {
  // The file exists but has no first line, so it counts as invalid and not as missing.
  WritePatch("");
  const RunResult result = Run({});
  EXPECT_EQ(result.output, OnScreen(kBanner + "Invalid patch file!!!\n"));
  EXPECT_EQ(result.exitStatus, 1);
}

TEST_F(RunStartTest, ASignatureAloneShowsAnEmptyDescription) {
  // The text is written without a line end or a second line, so the description comes out as a
  // bare line end between banner and question.
  WritePatch("HEXMEND");
  const RunResult result = Run({"N"});
  EXPECT_EQ(result.output, OnScreen(kBanner + "\n" + kAsk + "N\n"));
  EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(RunStartTest, TheDescriptionIsShownAsStored) {
  WritePatch(PatchText({"HEXMEND", "  Mixed Case, blanks kept  "}));
  const RunResult result = Run({"n"});
  EXPECT_EQ(result.output, OnScreen(kBanner + "  Mixed Case, blanks kept  \n" + kAsk + "n\n"));
}

TEST_F(RunStartTest, YesInEitherCaseGoesOnToTheTarget) {
  // absent.bin is never created, so its "not found" line proves that the answer was taken as yes.
  WritePatch(PatchText({"HEXMEND", "d", "absent.bin", "0"}));
  for (const std::string key : {"y", "Y"}) {
    const RunResult result = Run({key});
    EXPECT_EQ(result.output,
              OnScreen(kBanner + "d\n" + kAsk + key + "\nFile absent.bin not found!!!\n"));
    EXPECT_EQ(result.exitStatus, 1);
  }
}

TEST_F(RunStartTest, OtherKeysAreEchoedAndTheQuestionAskedAgain) {
  WritePatch(PatchText({"HEXMEND", "d"}));
  // A key with no character of its own echoes as one NUL. That needs std::string(1, '\0'), since a
  // string made from the literal "\0" would be empty. The last sequence has 2 + 15 + 1 = 18 bytes.
  const struct {
    const char* name;
    std::string key;
    std::string echo;
  } cases[] = {
      {"Enter", "\r", "\r"},
      {"Ctrl-C", "\x03", "\x03"},
      {"a letter", "x", "x"},
      {"lone Escape, shown so that it starts no sequence", "\x1b", "^["},
      {"F1", "\x1bOP", std::string(1, '\0')},
      {"F12", "\x1b[24~", std::string(1, '\0')},
      {"Up", "\x1b[A", std::string(1, '\0')},
      {"an unknown sequence", "\x1b[1;9Z", std::string(1, '\0')},
      {"an 18-byte sequence", "\x1b[" + std::string(15, '1') + "~", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    // The question comes back exactly once. A sequence read as several keys would add an echo and
    // a question for each leftover byte.
    const RunResult result = Run({c.key, "n"});
    EXPECT_EQ(result.output, OnScreen(kBanner + "d\n" + kAsk + c.echo + "\n" + kAsk + "n\n"))
        << c.name;
    EXPECT_EQ(result.exitStatus, 0) << c.name;
  }
}

TEST_F(RunStartTest, AnInterruptWhileWaitingEndsWithABreak) {
  WritePatch(PatchText({"HEXMEND", "d"}));
  PtySession session(dir_.Path(), {"p.hxp"});
  ASSERT_TRUE(session.WaitFor(kPrompt));
  // Seeing the prompt does not prove that the terminal has switched modes yet, so both are awaited
  // before the signal goes out.
  ASSERT_TRUE(session.WaitForSingleKeyMode());
  session.Signal(SIGINT);
  const RunResult result = session.Finish();
  // The signal shows ^C and ends the run, whereas Ctrl-C read as a key echoes its own byte and the
  // question is asked again.
  EXPECT_EQ(result.output, OnScreen(kBanner + "d\n" + kAsk + "^C\n"));
  EXPECT_EQ(result.exitStatus, 255);
  const termios after = session.SettingsNow();
  // Comparing the whole structure catches a single flag or control character left changed.
  EXPECT_EQ(std::memcmp(&after, &session.SettingsBefore(), sizeof after), 0);
}

// Every signal whose default ends the process, faults included, restores the
// terminal and then ends the tool as it would have.
TEST_F(RunStartTest, TheTerminalIsLeftAsItWasFound) {
  WritePatch(PatchText({"HEXMEND", "d"}));
  // 0 stands for no signal: that round ends through the keys "x" and "n". SIGINT has its own test
  // above, because it ends with an exit status instead.
  for (int signal : {0,      SIGTERM,   SIGHUP,    SIGQUIT, SIGUSR1,  SIGUSR2,      SIGALRM, SIGPWR,
                     SIGIO,  SIGSTKFLT, SIGSYS,    SIGABRT, SIGTRAP,  SIGSEGV,      SIGBUS,  SIGFPE,
                     SIGILL, SIGXCPU,   SIGVTALRM, SIGPROF, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX}) {
    SCOPED_TRACE(signal);
    PtySession session(dir_.Path(), {"p.hxp"}, NoCoreDumps);
    ASSERT_TRUE(session.WaitFor(kPrompt));
    ASSERT_TRUE(session.WaitForSingleKeyMode());
    if (signal == 0) {
      session.Send("x");
      // The count of 2 matters, as the first prompt is already on the screen and would satisfy the
      // wait at once.
      ASSERT_TRUE(session.WaitFor(kPrompt, 2));
      session.Send("n");
    } else {
      session.Signal(signal);
    }
    const RunResult result = session.Finish();
    // The tool must die of the very signal it was sent; the round without one expects 0 here.
    EXPECT_EQ(result.signal, signal);
    const termios after = session.SettingsNow();
    EXPECT_EQ(std::memcmp(&after, &session.SettingsBefore(), sizeof after), 0) << signal;
  }
}

TEST_F(RunStartTest, SuspendAndResumeKeepSingleKeyMode) {
  WritePatch(PatchText({"HEXMEND", "d"}));
  PtySession session(dir_.Path(), {"p.hxp"});
  ASSERT_TRUE(session.WaitFor(kPrompt));
  ASSERT_TRUE(session.WaitForSingleKeyMode());
  session.Signal(SIGTSTP);
  // While the tool is stopped the terminal is the user's again.
  for (int i = 0; i < 500 && (session.SettingsNow().c_lflag & ICANON) == 0; ++i) ::usleep(10000);
  // The loop above gives up after 500 rounds of 10 ms, about 5 s. If the settings have not come
  // back by then, the comparison below fails.
  const termios stopped = session.SettingsNow();
  EXPECT_EQ(std::memcmp(&stopped, &session.SettingsBefore(), sizeof stopped), 0);
  session.Signal(SIGCONT);
  // Resuming must switch the terminal again before "n" is sent, since in line mode the key would
  // wait for Enter.
  ASSERT_TRUE(session.WaitForSingleKeyMode());
  session.Send("n");
  const RunResult result = session.Finish();
  // A single question is expected, so stopping and resuming must not print it again.
  EXPECT_EQ(result.output, OnScreen(kBanner + "d\n" + kAsk + "n\n"));
  EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(RunStartTest, PipedInputAnswersOneByteAtATime) {
  WritePatch(PatchText({"HEXMEND", "d"}));
  // Both bytes arrive together. "x" answers the first question, and "n" must still be there for
  // the second, so the tool may not discard input it has read ahead.
  const RunResult declined = RunPiped(dir_.Path(), {"p.hxp"}, "xn");
  EXPECT_EQ(declined.output, kBanner + "d\n" + kAsk + "x\n" + kAsk + "n\n");
  EXPECT_EQ(declined.exitStatus, 0);

  // With no input left the question cannot be answered, and the run-time error's number 100 is
  // also the exit status. The digits after "0001:" are left open, so the text is checked from both
  // ends.
  const RunResult ended = RunPiped(dir_.Path(), {"p.hxp"}, "");
  EXPECT_TRUE(ended.output.starts_with(kBanner + "d\n" + kAsk + "Runtime error 100 at 0001:"))
      << ended.output;
  EXPECT_TRUE(ended.output.ends_with(".\n")) << ended.output;
  EXPECT_EQ(ended.exitStatus, 100);
}

TEST_F(RunStartTest, CtrlDAtTheQuestionIsAnOrdinaryKey) {
  WritePatch(PatchText({"HEXMEND", "d"}));
  PtySession session(dir_.Path(), {"p.hxp"});
  ASSERT_TRUE(session.WaitFor(kPrompt));
  ASSERT_TRUE(session.WaitForSingleKeyMode());
  session.Send("\x04");  // Ctrl-D is an ordinary key in single-key mode
  // A second question shows that the byte was read as a key; in line mode Ctrl-D would have meant
  // end of input.
  ASSERT_TRUE(session.WaitFor(kPrompt, 2));
  session.Send("n");
  EXPECT_EQ(session.Finish().exitStatus, 0);
}

}  // namespace
}  // namespace hexmend::testing
