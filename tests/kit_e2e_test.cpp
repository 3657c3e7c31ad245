// The companion tool run as a user runs it: every command, error and exit
// status, asserted on its standard output, standard error and the files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/patch_files.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

struct KitResult {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

KitResult RunKit(const ScratchDir& dir, const std::vector<std::string>& arguments) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(dir.Path().c_str()) != 0) ::_exit(126);
    const int out = ::open(".kit.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(".kit.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    std::vector<char*> argv{const_cast<char*>(HEXMEND_KIT_BINARY)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(HEXMEND_KIT_BINARY, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  KitResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir / ".kit.out"),
                   ReadFile(dir / ".kit.err")};
  ::unlink((dir / ".kit.out").c_str());
  ::unlink((dir / ".kit.err").c_str());
  return result;
}

const std::string kOriginal = CountingBytes(300);
std::string Modified() {
  std::string bytes = kOriginal;
  bytes[0x10] = 'A';
  bytes[0x12] = 'B';  // joined with the change two bytes before
  bytes[0x100] = 'C';
  return bytes;
}
const std::string kPatch =
    PatchText({"HEXMEND patch", "Patch for T.BIN", "T.BIN", "300", "OFS: 10", "OLD: 10 11 12",
               "NEW: 41 11 42", "OFS: 100", "OLD: 00", "NEW: 43"});

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "T.BIN", kOriginal);
    WriteFile(dir_ / "MODIFIED", Modified());
    WriteFile(dir_ / "p.hxp", kPatch);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir dir_;
};

TEST_F(KitTest, MakeWritesThePatchThatHexmendReads) {
  const KitResult result = RunKit(dir_, {"make", "T.BIN", "MODIFIED"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, kPatch);
  EXPECT_EQ(result.err, "");

  const KitResult named = RunKit(dir_, {"make", "T.BIN", "MODIFIED", "-o", "out.hxp",
                                        "--description", "Fix", "--target", "dir/game.bin"});
  EXPECT_EQ(named.exitStatus, 0) << named.err;
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(ReadFile(dir_ / "out.hxp").substr(0, 39),
            PatchText({"HEXMEND patch", "Fix", "dir/game.bin", "300"}));
  EXPECT_EQ(Files(), (std::vector<std::string>{"MODIFIED", "T.BIN", "out.hxp", "p.hxp"}));
}

TEST_F(KitTest, MakeSaysWhenTheFilesAreAlike) {
  const KitResult result = RunKit(dir_, {"make", "T.BIN", "T.BIN"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, PatchText({"HEXMEND patch", "Patch for T.BIN", "T.BIN", "300"}));
  EXPECT_EQ(result.err, "hexmend-kit: the files are identical; the patch has no records\n");
}

TEST_F(KitTest, MakeRefusesWhatAPatchCannotSay) {
  WriteFile(dir_ / "SHORT", "abc");
  const struct {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string err;
  } cases[] = {
      {{"make", "T.BIN", "SHORT"},
       1,
       "hexmend-kit: T.BIN has 300 bytes and SHORT 3: a patch cannot change a file's size\n"},
      {{"make", "T.BIN", "MISSING"},
       1,
       "hexmend-kit: cannot read MISSING: No such file or directory\n"},
      {{"make", "T.BIN", "MODIFIED", "--description", "two\rlines"},
       64,
       "hexmend-kit: the description holds a line end\n"},
      {{"make", "T.BIN", "MODIFIED", "--target", std::string(256, 't')},
       64,
       "hexmend-kit: the target name is longer than 255 characters\n"},
      {{"make", "T.BIN", "MODIFIED", "-o", "no/such/dir/p.hxp"},
       1,
       "hexmend-kit: cannot write no/such/dir/p.hxp: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const KitResult result = RunKit(dir_, c.arguments);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.arguments.back();
    EXPECT_EQ(result.out, "") << c.arguments.back();
    EXPECT_EQ(result.err, c.err) << c.arguments.back();
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"MODIFIED", "SHORT", "T.BIN", "p.hxp"}));
}

TEST_F(KitTest, CheckGivesEachRecordItsVerdictAndWritesNothing) {
  const std::string head = "patch: p.hxp\ntarget: T.BIN\nexpected size: 300, actual size: 300\n";
  KitResult result = RunKit(dir_, {"check", "p.hxp"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, head +
                            "line 5: offset 10: applies\nline 8: offset 100: applies\n"
                            "verdict: applies\n");

  WriteFile(dir_ / "T.BIN", Modified());
  result = RunKit(dir_, {"check", "p.hxp"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, head +
                            "line 5: offset 10: already applied\n"
                            "line 8: offset 100: already applied\nverdict: already applied\n");

  std::string shifted = kOriginal;  // the old bytes stand 0x40 bytes later
  shifted.replace(0x50, 3, "\x10\x11\x12");
  shifted.replace(0x10, 3, "xyz");
  WriteFile(dir_ / "SHIFTED", shifted);
  result = RunKit(dir_, {"check", "p.hxp", "SHIFTED"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out,
            "patch: p.hxp\ntarget: SHIFTED\nexpected size: 300, actual size: 300\n"
            "line 5: offset 10: mismatch: expected 10 11 12, found 78 79 7A "
            "(found 0x40 bytes later)\nline 8: offset 100: applies\nverdict: would be refused\n");
  EXPECT_EQ(ReadFile(dir_ / "SHIFTED"), shifted);
  EXPECT_EQ(Files(), (std::vector<std::string>{"MODIFIED", "SHIFTED", "T.BIN", "p.hxp"}));
}

TEST_F(KitTest, CheckTellsARefusalFromAFaultyPatch) {
  const struct {
    const char* name;
    std::string patch;
    int exitStatus;
    std::string last;
  } cases[] = {
      {"wrong size", PatchText({"HEXMEND", "d", "T.BIN", "299"}), 2,
       "Wrong size of T.BIN!!!\nverdict: would be refused\n"},
      {"a target that is not there", PatchText({"HEXMEND", "d", "GONE", "299"}), 3,
       "File GONE not found!!!\nverdict: target unreadable\n"},
      {"no signature", PatchText({"PATCH"}), 3, "Invalid patch file!!!\nverdict: faulty patch\n"},
      {"a faulty record",
       PatchText({"HEXMEND", "d", "T.BIN", "300", "#c", "OFS: 1", "OLD: 01", "NEW: 0102"}), 3,
       "line 8: Error in patch file - wrong bytes to replace!!!\nverdict: faulty patch\n"},
      {"an offset past the end", PatchText({"HEXMEND", "d", "T.BIN", "300", "OFS: 12C", "OLD: 00"}),
       3, "line 6: Error in patch file - wrong offset!!!\nverdict: faulty patch\n"},
  };
  for (const auto& c : cases) {
    WriteFile(dir_ / "p.hxp", c.patch);
    const KitResult result = RunKit(dir_, {"check", "p.hxp"});
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name;
    EXPECT_TRUE(result.out.ends_with(c.last)) << c.name << "\n" << result.out;
  }
  const KitResult missing = RunKit(dir_, {"check", "missing.hxp"});
  EXPECT_EQ(missing.exitStatus, 3);
  EXPECT_EQ(missing.err, "hexmend-kit: cannot read missing.hxp: No such file or directory\n");
}

TEST_F(KitTest, ReverseWritesTheUndoPatch) {
  const KitResult result = RunKit(dir_, {"reverse", "p.hxp", "-o", "undo.hxp"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(ReadFile(dir_ / "undo.hxp"),
            PatchText({"HEXMEND patch", "Undo: Patch for T.BIN", "T.BIN", "300", "OFS: 100",
                       "OLD: 43", "NEW: 00", "OFS: 10", "OLD: 41 11 42", "NEW: 10 11 12"}));

  WriteFile(dir_ / "bad.hxp", PatchText({"HEXMEND", "d", "T.BIN", "300", "OFS: 1", "NEW: 00"}));
  const KitResult faulty = RunKit(dir_, {"reverse", "bad.hxp"});
  EXPECT_EQ(faulty.exitStatus, 3);
  EXPECT_EQ(faulty.out, "");
  EXPECT_EQ(faulty.err, "hexmend-kit: bad.hxp: line 6: Error in patch file - Old: not found!!!\n");
}

TEST_F(KitTest, BadUsageIsStatus64AndHelpIsNot) {
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{}, "hexmend-kit: missing command\n"},
      {{"frobnicate"}, "hexmend-kit: unknown command 'frobnicate'\n"},
      {{"make", "T.BIN"}, "hexmend-kit: make needs ORIGINAL and MODIFIED\n"},
      {{"check"}, "hexmend-kit: check needs PATCH\n"},
      {{"reverse", "p.hxp", "-x"}, "hexmend-kit: unknown option '-x'\n"},
  };
  for (const auto& c : cases) {
    const KitResult result = RunKit(dir_, c.arguments);
    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err + "Try 'hexmend-kit --help'.\n");
  }
  for (const char* flag : {"--help", "-h"}) {
    const KitResult help = RunKit(dir_, {flag});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: hexmend-kit COMMAND [ARGUMENTS]\n")) << help.out;
    EXPECT_EQ(help.err, "");
  }
  for (const char* flag : {"--version", "-V"}) {
    const KitResult version = RunKit(dir_, {flag});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, "hexmend-kit " HEXMEND_VERSION "\n");
  }
}

}  // namespace
}  // namespace hexmend::testing
