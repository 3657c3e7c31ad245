// The companion tool run as a user runs it: every command, error and exit
// status, asserted on its standard output, standard error and the files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/kit_process.h"
#include "tests/patch_files.h"
#include "tests/pty_run.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

// Starts the companion tool as a separate process on small files and compares its two streams, its
// exit status and the files it leaves. The fixture lays down an original, a modified copy and the
// patch between them; tests then feed one command's output to another, and in places to the
// patching tool itself. Statuses carry meaning: 64 is bad usage, and check gives 0 for applies, 1
// for already applied, 2 for refused, 3 for a faulty patch or failed work and 4 for a different
// file. Expected texts are compared exactly, so rewording a message means changing its test. Some
// cases skip where the machine is too fast or the user lacks rights.
const std::string kOriginal = CountingBytes(300);
// The original counts up and wraps at 256, so offset 0x10 holds 10 and offset 0x100 holds 00. The
// first two changes turn 10 11 12 into 41 11 42, one record with the untouched 11 in it; the third
// is far enough away to stand alone.
std::string Modified() {
  std::string bytes = kOriginal;
  bytes[0x10] = 'A';
  bytes[0x12] = 'B';  // joined with the change two bytes before
  bytes[0x100] = 'C';
  return bytes;
}
// Written out by hand rather than produced by make, so it can serve both as the expected output of
// make and as independent input for the other commands.
const std::string kPatch =
    PatchText({"HEXMEND patch", "Patch for T.BIN", "T.BIN", "300", "OFS: 10", "OLD: 10 11 12",
               "NEW: 41 11 42", "OFS: 100", "OLD: 00", "NEW: 43"});

// GoogleTest builds a new fixture object for each test, so every test gets its own directory and
// may overwrite the files freely.
class KitTest : public ::testing::Test {
 protected:
  // The original stands under the name on the patch's third line, so check finds its target when
  // none is given. Tests that list the directory count on these three names.
  void SetUp() override {
    WriteFile(dir_ / "T.BIN", kOriginal);
    WriteFile(dir_ / "MODIFIED", Modified());
    WriteFile(dir_ / "p.hxp", kPatch);
  }
  // Sorted, because a directory iterator promises no order and the lists are compared as wholes.
  // Names starting with ".kit." are left out, but the output's temporary names start with
  // ".hexmend-kit" and would show up here.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      if (entry.path().filename().string().starts_with(".kit.")) continue;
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

  // With -o the patch goes to the file and standard output must stay empty, so nothing is written
  // twice.
  const KitResult named = RunKit(dir_, {"make", "T.BIN", "MODIFIED", "-o", "out.hxp",
                                        "--description", "Fix", "--target", "dir/game.bin"});
  EXPECT_EQ(named.exitStatus, 0) << named.err;
  EXPECT_EQ(named.out, "");
  // The four header lines take 15 + 5 + 14 + 5 = 39 bytes, each with its CR LF. Changing the
  // description or target here changes that number.
  EXPECT_EQ(ReadFile(dir_ / "out.hxp").substr(0, 39),
            PatchText({"HEXMEND patch", "Fix", "dir/game.bin", "300"}));
  // The whole listing is compared so that a temporary file left beside the output would fail the
  // test.
  EXPECT_EQ(Files(), (std::vector<std::string>{"MODIFIED", "T.BIN", "out.hxp", "p.hxp"}));
}

TEST_F(KitTest, MakeSaysWhenTheFilesAreAlike) {
  // Identical files are no error: the patch is a header without records. The note goes to standard
  // error, so a patch redirected from standard output stays well formed.
  const KitResult result = RunKit(dir_, {"make", "T.BIN", "T.BIN"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, PatchText({"HEXMEND patch", "Patch for T.BIN", "T.BIN", "300"}));
  EXPECT_EQ(result.err, "hexmend-kit: the files are identical; the patch has no records\n");
}

// Four bytes of context: cut at the file's start and end, two changes whose
// context meets in one record, and a run too long for one record with its
// context, which goes on in a record that changes nothing.
TEST_F(KitTest, MakeWithContextGivesEachRecordTheBytesAroundItsChange) {
  std::string modified = kOriginal;
  // Four bytes before offset 1 would start below zero, so the record starts at 0 and runs to 5,
  // six bytes instead of nine.
  modified[0x01] = 'A';
  // The context of 0x40 ends at 0x44, where the context of 0x48 begins. Both changes therefore
  // share one record from 0x3C to 0x4C, 17 bytes.
  modified[0x40] = 'B';
  modified[0x48] = 'C';
  // Offsets 0x80 to 0x93 change, which with context makes 0x7C to 0x97, 28 bytes. A record takes
  // 25 of them, up to 0x94, and the last three go into a record at 0x95 whose old and new bytes
  // are equal.
  modified.replace(0x80, 20, std::string(20, 'D'));
  // The file ends at 0x12B, so just one byte of context follows this change and the record is six
  // bytes long.
  modified[0x12A] = 'E';
  WriteFile(dir_ / "MODIFIED", modified);
  const std::string patch =
      PatchText({"HEXMEND patch", "Patch for T.BIN", "T.BIN", "300", "OFS: 0",
                 "OLD: 00 01 02 03 04 05", "NEW: 00 41 02 03 04 05", "OFS: 3C",
                 "OLD: 3C 3D 3E 3F 40 41 42 43 44 45 46 47 48 49 4A 4B 4C",
                 "NEW: 3C 3D 3E 3F 42 41 42 43 44 45 46 47 43 49 4A 4B 4C", "OFS: 7C",
                 "OLD: 7C 7D 7E 7F 80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F 90 91 92 93 94",
                 "NEW: 7C 7D 7E 7F 44 44 44 44 44 44 44 44 44 44 44 44 44 44 44 44 44 44 44 44 94",
                 "OFS: 95", "OLD: 95 96 97", "NEW: 95 96 97", "OFS: 126", "OLD: 26 27 28 29 2A 2B",
                 "NEW: 26 27 28 29 45 2B"});
  const KitResult made = RunKit(dir_, {"make", "T.BIN", "MODIFIED", "--context", "4"});
  EXPECT_EQ(made.exitStatus, 0) << made.err;
  EXPECT_EQ(made.out, patch);
  WriteFile(dir_ / "c.hxp", made.out);

  // The context is shown as bytes the patch leaves as they are: a row that
  // holds only context is no changed row, and only changes are counted.
  const KitResult shown = RunKit(dir_, {"show", "c.hxp", "T.BIN", "-U", "0"});
  EXPECT_EQ(shown.exitStatus, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "patch: c.hxp\n"
            "target: T.BIN, 300 bytes\n"
            "description: Patch for T.BIN\n"
            "@@ 00000000-0000000F @@ line 5\n"
            "-00000000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  |................|\n"
            "+00000000  00 41 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  |.A..............|\n"
            "@@ 00000040-0000004F @@ line 8\n"
            "-00000040  40 41 42 43 44 45 46 47  48 49 4A 4B 4C 4D 4E 4F  |@ABCDEFGHIJKLMNO|\n"
            "+00000040  42 41 42 43 44 45 46 47  43 49 4A 4B 4C 4D 4E 4F  |BABCDEFGCIJKLMNO|\n"
            "@@ 00000080-0000009F @@ line 11, line 14\n"
            "-00000080  80 81 82 83 84 85 86 87  88 89 8A 8B 8C 8D 8E 8F  |................|\n"
            "+00000080  44 44 44 44 44 44 44 44  44 44 44 44 44 44 44 44  |DDDDDDDDDDDDDDDD|\n"
            "-00000090  90 91 92 93 94 95 96 97  98 99 9A 9B 9C 9D 9E 9F  |................|\n"
            "+00000090  44 44 44 44 94 95 96 97  98 99 9A 9B 9C 9D 9E 9F  |DDDD............|\n"
            "@@ 00000120-0000012B @@ line 17\n"
            "-00000120  20 21 22 23 24 25 26 27  28 29 2A 2B              | !\"#$%&'()*+|\n"
            "+00000120  20 21 22 23 24 25 26 27  28 29 45 2B              | !\"#$%&'()E+|\n"
            "records: 5, bytes changed: 24\n");

  // On the patched file the record that changes nothing stands as well; the
  // patch is found applied, with no warning and no word of chained records.
  const KitResult applied = RunKit(dir_, {"check", "c.hxp", "MODIFIED"});
  EXPECT_EQ(applied.exitStatus, 1) << applied.err;
  EXPECT_EQ(applied.out,
            "patch: c.hxp\n"
            "target: MODIFIED\n"
            "expected size: 300, actual size: 300\n"
            "line 5: offset 0: already applied\n"
            "line 8: offset 3C: already applied\n"
            "line 11: offset 7C: already applied\n"
            "line 14: offset 95: applies\n"
            "line 17: offset 126: already applied\n"
            "verdict: already applied\n");
  // An explicit context of zero must give the same bytes as leaving the option out.
  const KitResult plain = RunKit(dir_, {"make", "T.BIN", "MODIFIED", "--context", "0"});
  EXPECT_EQ(plain.out, RunKit(dir_, {"make", "T.BIN", "MODIFIED"}).out);
}

// The status tells who is to blame: 1 when the files cannot be read, written or expressed as a
// patch, 64 when an argument holds text that a patch line cannot carry.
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
    // The last argument differs from row to row, so it serves as the row's name in a failure
    // message.
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.arguments.back();
    EXPECT_EQ(result.out, "") << c.arguments.back();
    EXPECT_EQ(result.err, c.err) << c.arguments.back();
  }
  // SHORT is the test's own file; the refused runs must add nothing, not even an empty output.
  EXPECT_EQ(Files(), (std::vector<std::string>{"MODIFIED", "SHORT", "T.BIN", "p.hxp"}));
}

// Three targets for the same patch: the original, the patched file and a shifted one. They give
// statuses 0, 1 and 2, so a script can tell them apart without reading the report.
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
  // The first record expects 10 11 12 at 0x10. Placing them at 0x50 too and then spoiling 0x10
  // leaves the copy at 0x50, and 0x50 - 0x10 gives the reported 0x40 bytes later.
  shifted.replace(0x50, 3, "\x10\x11\x12");
  shifted.replace(0x10, 3, "xyz");
  WriteFile(dir_ / "SHIFTED", shifted);
  result = RunKit(dir_, {"check", "p.hxp", "SHIFTED"});
  // One mismatch refuses the whole patch, although the second record still applies and is reported
  // so.
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out,
            "patch: p.hxp\ntarget: SHIFTED\nexpected size: 300, actual size: 300\n"
            "line 5: offset 10: mismatch: expected 10 11 12, found 78 79 7A "
            "(found 0x40 bytes later)\nline 8: offset 100: applies\nverdict: would be refused\n");
  EXPECT_EQ(ReadFile(dir_ / "SHIFTED"), shifted);
  EXPECT_EQ(Files(), (std::vector<std::string>{"MODIFIED", "SHIFTED", "T.BIN", "p.hxp"}));
}

// Where a mismatched record's old bytes stand nearby is told as the bytes
// stood when the record was read: a later record's write is not seen by an
// earlier record, and is by a later one.
TEST_F(KitTest, CheckFindsMismatchedBytesNearbyAsTheRecordsLeftThem) {
  WriteFile(dir_ / "p.hxp",
            PatchText({"HEXMEND", "d", "T.BIN", "300", "OFS: 10", "OLD: 41 42", "NEW: 00 00",
                       "OFS: 20", "OLD: 20 21", "NEW: 41 42", "OFS: 30", "OLD: 41 42", "NEW: 00 00",
                       "OFS: 40", "OLD: 45 46", "NEW: 00 00"}));
  const KitResult result = RunKit(dir_, {"check", "p.hxp"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.out,
            "patch: p.hxp\ntarget: T.BIN\nexpected size: 300, actual size: 300\n"
            // 0x31 later, where the target holds them: not 0x10, where line 8 puts them.
            "line 5: offset 10: mismatch: expected 41 42, found 10 11 (found 0x31 bytes later)\n"
            "line 8: offset 20: applies\n"
            "line 11: offset 30: mismatch: expected 41 42, found 30 31 (found 0x10 bytes earlier)\n"
            "line 14: offset 40: mismatch: expected 45 46, found 40 41 (found 0x5 bytes later)\n"
            "verdict: would be refused\n");
}

// Text the format reads but that is probably a slip gets a warning line;
// the verdict and the status stay what the format says.
TEST_F(KitTest, CheckWarnsAboutLegalTextThatIsLikelyASlip) {
  const std::string head = "patch: p.hxp\ntarget: T.BIN\nexpected size: 300, actual size: 300\n";
  const struct {
    const char* name;
    // PatchText ends each item with CR LF, so a bare line feed inside an item stays part of that
    // line, which the line feed row needs.
    std::vector<std::string> lines;
    int status;
    std::string report;
  } cases[] = {
      {"sound",
       {"HEXMEND", "d", "T.BIN", "300", "OFS: 21", "OLD: 21", "NEW: 02"},
       0,
       head + "line 5: offset 21: applies\nverdict: applies\n"},
      {"a dropped digit",
       {"HEXMEND", "d", "T.BIN", "300", "#x", "OFS: 21", "OLD: 21", "NEW: 2"},
       0,
       head + "line 8: warning: the last byte is one digit: 2 reads as 02\n"
              "line 6: offset 21: applies\nverdict: applies\n"},
      {"a digit too many",
       {"HEXMEND", "d", "T.BIN", "300", "OFS: 1000000A7", "OLD: A7", "NEW: 00"},
       0,
       head + "line 5: warning: the offset 1000000A7 has more than 8 digits: it reads as A7\n"
              "line 5: offset A7: applies\nverdict: applies\n"},
      {"a size that is no number",
       {"HEXMEND", "d", "T.BIN", "300 "},
       2,
       "patch: p.hxp\ntarget: T.BIN\nexpected size: 0, actual size: 300\n"
       "line 4: warning: the size \"300 \" is not a number: it reads as 0\n"
       "Wrong size of T.BIN!!!\nverdict: would be refused\n"},
      {"a line feed",
       {"HEXMEND", "d\nefault", "T.BIN", "300", "OFS: 0", "OLD: 0\n", "NEW: 01"},
       3,
       head +
           "line 2: warning: the line holds a line feed, which hexmend reads as an ordinary "
           "character\n"
           "line 6: warning: the line holds a line feed, which hexmend reads as an ordinary "
           "character\n"
           "line 6: Error in patch file - wrong bytes to be replaced!!!\nverdict: faulty patch\n"},
      {"no records",
       {"HEXMEND", "d", "T.BIN", "300", "#only a comment"},
       0,
       head + "warning: the patch has no records: hexmend would replace the target with a copy of "
              "itself\nverdict: applies\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "p.hxp", PatchText(c.lines));
    const KitResult result = RunKit(dir_, {"check", "p.hxp"});
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    EXPECT_EQ(result.out, c.report);
  }
}

// Status 2 is about the target, which another file could satisfy; status 3 is about the patch,
// which no target can mend. The test keeps the two from being mixed up.
TEST_F(KitTest, CheckTellsARefusalFromAFaultyPatch) {
  const struct {
    const char* name;
    std::string patch;
    int exitStatus;
    std::string last;
  } cases[] = {
      {"wrong size", PatchText({"HEXMEND", "d", "T.BIN", "299"}), 2,
       "Wrong size of T.BIN!!!\nverdict: would be refused\n"},
      {"a target that is not there", PatchText({"HEXMEND", "d", "GONE", "299"}), 2,
       "hexmend would stop: File GONE not found!!! (no such file)\nverdict: would be refused\n"},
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
  // A patch that cannot be read shares status 3 with a faulty one, but the reason goes to standard
  // error and no report is compared.
  const KitResult missing = RunKit(dir_, {"check", "missing.hxp"});
  EXPECT_EQ(missing.exitStatus, 3);
  EXPECT_EQ(missing.err, "hexmend-kit: cannot read missing.hxp: No such file or directory\n");
}

TEST_F(KitTest, ReverseWritesTheUndoPatch) {
  // Old and new bytes change places and the records run from last to first. The order matters when
  // records overlap: the last write has to be undone before the one beneath it can match.
  const KitResult result = RunKit(dir_, {"reverse", "p.hxp", "-o", "undo.hxp"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(ReadFile(dir_ / "undo.hxp"),
            PatchText({"HEXMEND patch", "Undo: Patch for T.BIN", "T.BIN", "300", "OFS: 100",
                       "OLD: 43", "NEW: 00", "OFS: 10", "OLD: 41 11 42", "NEW: 10 11 12"}));

  // Comments go with the record they stood before, and those after the last
  // record stay last.
  WriteFile(dir_ / "commented.hxp",
            PatchText({"HEXMEND patch", "d", "T.BIN", "300", "#first", "#of two lines", "OFS: 10",
                       "OLD: 10", "NEW: 41", "OFS: 11", "OLD: 11", "NEW: 42", "#third", "OFS: 12",
                       "OLD: 12", "NEW: 43", "#the end", "#" + std::string(250, 'x')}));
  // The record at offset 11 has no comment and gets none, while both lines before offset 10 move
  // with it in their own order. The final comment has 251 characters; the prefix "#Undo: "
  // replaces its "#", and 7 + 248 = 255 is the limit, so two of the 250 x's are dropped.
  const KitResult commented = RunKit(dir_, {"reverse", "commented.hxp"});
  EXPECT_EQ(commented.exitStatus, 0) << commented.err;
  EXPECT_EQ(commented.out,
            PatchText({"HEXMEND patch", "Undo: d", "T.BIN", "300", "#Undo: third", "OFS: 12",
                       "OLD: 43", "NEW: 12", "OFS: 11", "OLD: 42", "NEW: 11", "#Undo: first",
                       "#Undo: of two lines", "OFS: 10", "OLD: 41", "NEW: 10", "#Undo: the end",
                       "#Undo: " + std::string(248, 'x')}));

  WriteFile(dir_ / "bad.hxp", PatchText({"HEXMEND", "d", "T.BIN", "300", "OFS: 1", "NEW: 00"}));
  const KitResult faulty = RunKit(dir_, {"reverse", "bad.hxp"});
  EXPECT_EQ(faulty.exitStatus, 3);
  EXPECT_EQ(faulty.out, "");
  EXPECT_EQ(faulty.err, "hexmend-kit: bad.hxp: line 6: Error in patch file - Old: not found!!!\n");
}

// Each -o name as a shell user would mean it; the file that stood there is
// replaced whole or written into, never turned into something else.
TEST_F(KitTest, OutputNamesAreNeverDamaged) {
  // The link dangles at first, as real.hxp does not exist yet. The output has to create the file
  // the link names and leave the link itself alone.
  ASSERT_EQ(::symlink("real.hxp", (dir_ / "link.hxp").c_str()), 0);
  WriteFile(dir_ / "private.hxp", "old");
  ::chmod((dir_ / "private.hxp").c_str(), 0600);
  // A second name for an input. Comparing names as text would not reveal that writing to it
  // destroys T.BIN.
  ASSERT_EQ(::symlink("T.BIN", (dir_ / "alias").c_str()), 0);

  KitResult result = RunKit(dir_, {"make", "T.BIN", "MODIFIED", "-o", "link.hxp"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(ReadFile(dir_ / "real.hxp"), kPatch);
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and could not tell whether it had been
  // replaced by a plain file.
  ASSERT_EQ(::lstat((dir_ / "link.hxp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  result = RunKit(dir_, {"make", "T.BIN", "MODIFIED", "-o", "private.hxp"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(ReadFile(dir_ / "private.hxp"), kPatch);
  // Replacing the file must carry over its mode: a patch readable by its owner alone may not
  // become readable by others.
  EXPECT_EQ(ModeOf(dir_ / "private.hxp"), 0600u);

  result = RunKit(dir_, {"make", "T.BIN", "MODIFIED", "-o", "-"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, kPatch);

  // The same file by its plain name, through a symbolic link and with a leading "./". Each must be
  // refused before anything is written, so the input's bytes are read back every time.
  for (const char* input : {"T.BIN", "alias", "./T.BIN"}) {
    result = RunKit(dir_, {"make", "T.BIN", "MODIFIED", "-o", input});
    EXPECT_EQ(result.exitStatus, 64) << input;
    EXPECT_EQ(result.err,
              "hexmend-kit: the output " + std::string(input) + " is one of the inputs\n");
    EXPECT_EQ(ReadFile(dir_ / "T.BIN"), kOriginal);
  }
  // The file after --from is an input as well as the target, so relocate must refuse it as output
  // even when the target is another file.
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"relocate", "p.hxp", "T.BIN", "-o", "T.BIN"},
           {"relocate", "p.hxp", "MODIFIED", "--from", "T.BIN", "-o", "T.BIN"},
           {"seal", "p.hxp", "T.BIN", "-o", "alias"}}) {
    result = RunKit(dir_, command);
    EXPECT_EQ(result.exitStatus, 64) << command.back();
    EXPECT_EQ(result.err, "hexmend-kit: the output " + command.back() + " is one of the inputs\n");
    EXPECT_EQ(ReadFile(dir_ / "T.BIN"), kOriginal);
  }

  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  // The reader is started first because opening a FIFO for writing waits until someone opens it
  // for reading. The child leaves through _exit, so it does not run the test program's exit
  // handlers or flush its buffers a second time.
  const pid_t reader = ::fork();
  if (reader == 0) {
    const int in = ::open((dir_ / "pipe").c_str(), O_RDONLY);
    const int out = ::open((dir_ / "from-pipe").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char buffer[4096];
    // read gives 0 once the last writer has closed the FIFO, which ends the loop. A short write
    // exits with 1 and leaves the copy incomplete for the comparison to catch.
    for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) {
      if (::write(out, buffer, static_cast<std::size_t>(n)) != n) ::_exit(1);
    }
    ::_exit(0);
  }
  result = RunKit(dir_, {"make", "T.BIN", "MODIFIED", "-o", "pipe"});
  // A reader that got no writer is let go rather than waited for.
  for (int i = 0; i < 500 && ::waitpid(reader, nullptr, WNOHANG) == 0; ++i) ::usleep(10000);
  ::kill(reader, SIGKILL);
  ::waitpid(reader, nullptr, 0);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // Compared after the reader has been waited for, for at most about five seconds (500 times 10
  // ms), so the copy is not read while it is still being written.
  EXPECT_EQ(ReadFile(dir_ / "from-pipe"), kPatch);
  ASSERT_EQ(::lstat((dir_ / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // Making a device node needs privileges, so this part is passed over quietly where mknod fails.
  // The node is the test's own, numbered like the null device, and must still be a character
  // device afterwards.
  if (::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    result = RunKit(dir_, {"make", "T.BIN", "MODIFIED", "-o", "null"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_EQ(::lstat((dir_ / "null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  for (const std::string& name : Files()) EXPECT_FALSE(name.starts_with(".hexmend-kit")) << name;
}

// A FIFO named as both the patch and the output is refused from what stands
// at the name: opening it to write would wait for a reader.
TEST_F(KitTest, AFifoThatIsAlsoThePatchIsNoOutput) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo.hxp").c_str(), 0600), 0);
  for (const auto& command :
       std::vector<std::vector<std::string>>{{"reverse", "fifo.hxp", "-o", "fifo.hxp"},
                                             {"seal", "fifo.hxp", "T.BIN", "-o", "./fifo.hxp"},
                                             {"relocate", "fifo.hxp", "T.BIN", "-o", "fifo.hxp"}}) {
    // If the kit did open the FIFO it would wait forever. A pending alarm survives exec, so after
    // 20 seconds the child is killed and the status check fails instead of the test hanging.
    const KitResult result = RunKit(dir_, command, [] { ::alarm(20); });
    EXPECT_EQ(result.exitStatus, 64) << command.front();
    EXPECT_EQ(result.err, "hexmend-kit: the output " + command.back() + " is one of the inputs\n");
  }
}

// An output may replace its own patch: it takes the patch's name only once
// the patch was read to its end.
TEST_F(KitTest, AnOutputMayReplaceItsOwnPatch) {
  const std::string undo =
      PatchText({"HEXMEND patch", "Undo: Patch for T.BIN", "T.BIN", "300", "OFS: 100", "OLD: 43",
                 "NEW: 00", "OFS: 10", "OLD: 41 11 42", "NEW: 10 11 12"});
  KitResult result = RunKit(dir_, {"reverse", "p.hxp", "-o", "p.hxp"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(ReadFile(dir_ / "p.hxp"), undo);

  // The step before replaced the patch with its undo, so the starting point is written again. The
  // same is done before each later step.
  WriteFile(dir_ / "p.hxp", kPatch);
  result = RunKit(dir_, {"seal", "p.hxp", "T.BIN", "-o", "p.hxp"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::string sealed = ReadFile(dir_ / "p.hxp");
  // The count has to be the last line of the header, directly before the first record.
  EXPECT_NE(sealed.find("\r\n#records: 2\r\nOFS: 10\r\n"), std::string::npos) << sealed;
  // Sealing the patch that is already sealed gives the same text, so this comparison also shows
  // that writing in place lost or added nothing.
  result = RunKit(dir_, {"seal", "p.hxp", "T.BIN"});
  EXPECT_EQ(result.out, sealed) << "sealed in place as to standard output";

  WriteFile(dir_ / "p.hxp", kPatch);
  // Sixteen bytes in front move all the content by 0x10: the records go from offsets 10 and 100 to
  // 20 and 110, and the size line from 300 to 316.
  WriteFile(dir_ / "R.BIN", std::string(16, 'x') + kOriginal);
  result =
      RunKit(dir_, {"relocate", "p.hxp", "R.BIN", "--from", "T.BIN", "-t", "R.BIN", "-o", "p.hxp"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(ReadFile(dir_ / "p.hxp"),
            PatchText({"HEXMEND patch", "Patch for T.BIN", "R.BIN", "316", "OFS: 20",
                       "OLD: 10 11 12", "NEW: 41 11 42", "OFS: 110", "OLD: 00", "NEW: 43"}));

  // A refused relocation leaves the patch as it was.
  WriteFile(dir_ / "p.hxp", kPatch);
  // A target of nothing but x holds none of the old bytes anywhere, so the records cannot be
  // placed.
  WriteFile(dir_ / "X.BIN", std::string(300, 'x'));
  result = RunKit(dir_, {"relocate", "p.hxp", "X.BIN", "-o", "p.hxp"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(ReadFile(dir_ / "p.hxp"), kPatch);
}

TEST_F(KitTest, AnOutputThatCannotBeWrittenIsAnError) {
  // A write to /dev/full fails with ENOSPC, which stands for a full disk without filling one.
  const auto toFull = [] {
    const int full = ::open("/dev/full", O_WRONLY);
    ::dup2(full, STDOUT_FILENO);
  };
  // With its read end closed the pipe refuses writes with EPIPE. The rows expect a message and an
  // ordinary exit status, so the kit may not simply die of SIGPIPE.
  const auto toClosedPipe = [] {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(125);
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
  };
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    // Run in the child before the kit starts, so the redirected descriptor is the kit's and the
    // test keeps its own standard output.
    std::function<void()> setup;
    // A failed write is status 1 for make and 3 for the other commands in the table.
    int exitStatus;
    std::string err;
  } cases[] = {
      {"check into /dev/full",
       {"check", "p.hxp"},
       toFull,
       3,
       "hexmend-kit: cannot write standard output: No space left on device\n"},
      {"check into a closed pipe",
       {"check", "p.hxp"},
       toClosedPipe,
       3,
       "hexmend-kit: cannot write standard output: Broken pipe\n"},
      {"reverse into /dev/full",
       {"reverse", "p.hxp"},
       toFull,
       3,
       "hexmend-kit: cannot write standard output: No space left on device\n"},
      // A node of its own: a faulty kit must not replace the system's.
      {"reverse -o a full device",
       {"reverse", "p.hxp", "-o", "full"},
       {},
       3,
       "hexmend-kit: cannot write full: No space left on device\n"},
      {"make into a closed pipe",
       {"make", "T.BIN", "MODIFIED"},
       toClosedPipe,
       1,
       "hexmend-kit: cannot write standard output: Broken pipe\n"},
      // Patches over 64 KiB, whose text goes out while the input is read:
      // the failed write is the output's, said once.
      {"a long make into /dev/full",
       {"make", "BIG.BIN", "BIG.MOD"},
       toFull,
       1,
       "hexmend-kit: cannot write standard output: No space left on device\n"},
      {"relocate -o a full device",
       {"relocate", "big.hxp", "BIG.BIN", "--from", "BIG.BIN", "-o", "full"},
       {},
       3,
       "hexmend-kit: cannot write full: No space left on device\n"},
      {"relocate into a closed pipe",
       {"relocate", "big.hxp", "BIG.BIN", "--from", "BIG.BIN"},
       toClosedPipe,
       3,
       "hexmend-kit: cannot write standard output: Broken pipe\n"},
      {"seal -o a full device",
       {"seal", "big.hxp", "BIG.BIN", "-o", "full"},
       {},
       3,
       "hexmend-kit: cannot write full: No space left on device\n"},
      {"show into /dev/full",
       {"show", "big.hxp", "BIG.BIN"},
       toFull,
       3,
       "hexmend-kit: cannot write standard output: No space left on device\n"},
  };
  // The generator's sequence is fixed by the C++ standard, so this seed gives the same files on
  // every platform and the patch keeps its size.
  std::mt19937 random(20261226);
  std::string big(200000, '\0');
  for (char& byte : big) byte = static_cast<char>(random());
  WriteFile(dir_ / "BIG.BIN", big);
  // Complementing a byte always changes it, so every 40th byte differs: 200000 / 40 = 5000
  // changes. BIG.BIN has to be written before this loop, because the string is altered in place.
  for (std::size_t at = 0; at < big.size(); at += 40) big[at] = static_cast<char>(~big[at]);
  WriteFile(dir_ / "BIG.MOD", big);
  ASSERT_EQ(RunKit(dir_, {"make", "BIG.BIN", "BIG.MOD", "-o", "big.hxp"}).exitStatus, 0);
  // The rows for long patches mean something only if the text exceeds 64 KiB, so the test stops
  // here rather than pass for the wrong reason.
  ASSERT_GT(ReadFile(dir_ / "big.hxp").size(), 65536u);
  const bool haveFull = ::mknod((dir_ / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
  for (const auto& c : cases) {
    // Without the right to make the device node, a run with "-o full" would create a plain file
    // and succeed, so these rows are left out.
    if (!haveFull && c.arguments.back() == "full") continue;
    const KitResult result = RunKit(dir_, c.arguments, c.setup);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.name;
    // The report of relocate comes first; the complaint is its last line.
    const std::string err =
        c.arguments.front() == "relocate"
            ? result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1)
            : result.err;
    // For relocate, rfind starts two characters from the end to step over the final line feed and
    // finds the one before the last line; adding 1 gives where that line starts. If there is just
    // one line, npos + 1 wraps to 0 and the whole text is kept.
    EXPECT_EQ(err, c.err) << c.name << "\n" << result.err;
  }
}

TEST_F(KitTest, APatchWithTheWrongLineEndsIsNamedAsSuch) {
  // Each of these files would fail as a patch anyway; the point is that the user is told the cause
  // instead of getting a bare "Invalid patch file".
  const struct {
    const char* name;
    std::string patch;
    std::string problem;
  } cases[] = {
      {"LF", "HEXMEND\nd\nT.BIN\n300\n", "lines end in LF only; hexmend reads CR LF line ends"},
      {"BOM", "\xEF\xBB\xBFHEXMEND\r\nd\r\nT.BIN\r\n300\r\n",
       "starts with a UTF-8 byte order mark, which hexmend reads as part of the signature"},
      {"CR CR LF", "HEXMEND\r\r\nd\r\r\nT.BIN\r\r\n300\r\r\n",
       "lines end in CR CR LF; hexmend reads CR LF line ends"},
  };
  for (const auto& c : cases) {
    WriteFile(dir_ / "bad.hxp", c.patch);
    // Two commands with different output are tried, so the diagnosis has to hold for more than the
    // dry run.
    for (const char* command : {"check", "reverse"}) {
      const KitResult result = RunKit(dir_, {command, "bad.hxp"});
      EXPECT_EQ(result.exitStatus, 3) << c.name << " " << command;
      EXPECT_EQ(result.out, "") << c.name << " " << command;
      EXPECT_EQ(result.err, "hexmend-kit: bad.hxp: " + c.problem + "\n")
          << c.name << " " << command;
    }
  }
  WriteFile(dir_ / "short.hxp", PatchText({"HEXMEND", "d"}));
  const KitResult result = RunKit(dir_, {"reverse", "short.hxp", "-o", "undo.hxp"});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.err, "hexmend-kit: short.hxp: line 3 names no target\n");
  // The fault shows after a valid signature and description, so this makes sure no output was left
  // behind for a patch given up halfway.
  EXPECT_FALSE(Exists(dir_ / "undo.hxp"));
}

TEST_F(KitTest, CheckRefusesWhatHexmendRefuses) {
  // A later record changes what an earlier one wrote; applied, the patch is
  // found already applied, not refused.
  WriteFile(dir_ / "chain.hxp",
            PatchText({"HEXMEND", "chain", "T.BIN", "300", "OFS: 0", "OLD: 00 01", "NEW: 0A 0B",
                       "OFS: 1", "OLD: 0B", "NEW: 0C"}));
  std::string chained = kOriginal;
  // The first record makes 0A 0B and the second turns the 0B into 0C, leaving 0A 0C. Judged alone,
  // the first record finds neither its old bytes 00 01 nor its new ones 0A 0B, so the result of
  // the chain as a whole has to be compared.
  chained.replace(0, 2, "\x0A\x0C");
  WriteFile(dir_ / "CHAINED", chained);
  KitResult result = RunKit(dir_, {"check", "chain.hxp", "CHAINED"});
  EXPECT_EQ(result.exitStatus, 1) << result.out;
  EXPECT_TRUE(result.out.ends_with(
      "the records are chained, and the target is what they make\nverdict: already applied\n"))
      << result.out;

  ::mkdir((dir_ / "d").c_str(), 0755);
  WriteFile(dir_ / "d/T.BIN", kOriginal);
  // A hard link gives the target and the working copy's name the same file. Writing the copy would
  // then write the target itself, so check has to compare the files and not just their names.
  ASSERT_EQ(::link((dir_ / "d/T.BIN").c_str(), (dir_ / "d/(hexme).$1$").c_str()), 0);
  WriteFile(dir_ / "copy.hxp", PatchText({"HEXMEND", "d", "d/T.BIN", "300"}));
  result = RunKit(dir_, {"check", "copy.hxp"});
  EXPECT_EQ(result.exitStatus, 2) << result.out;
  EXPECT_TRUE(
      result.out.ends_with("hexmend would stop: File d/T.BIN not found!!! (the working copy "
                           "itself)\nverdict: would be refused\n"))
      << result.out;

  ::chmod((dir_ / "T.BIN").c_str(), 0444);
  // Root may write a file whatever its mode, so the read-only refusal can be seen only as another
  // user. Status 77 means the child could not become one, and the checks are then passed over.
  result = RunKit(dir_, {"check", "p.hxp"}, BecomeNobody);
  if (result.exitStatus != 77) {
    EXPECT_EQ(result.exitStatus, 2) << result.out << result.err;
    EXPECT_TRUE(result.out.ends_with(
        "hexmend would stop: File T.BIN not found!!! (read-only)\nverdict: would be refused\n"))
        << result.out;
  }
}

TEST_F(KitTest, StandardInputIsAPatchAndNamesAreShownSafely) {
  // The last argument is what the child reads on standard input, and "-" is shown as the patch's
  // name in the report.
  KitResult result = RunKit(dir_, {"check", "-"}, {}, kPatch);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("patch: -\ntarget: T.BIN\n")) << result.out;
  result = RunKit(dir_, {"reverse", "-"}, {}, kPatch);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with(PatchText({"HEXMEND patch", "Undo: Patch for T.BIN"})));

  // The target name would clear the screen if printed raw. It is shown in caret form instead: 1B
  // becomes ^[, and 9B, which is 80 + 1B, becomes M-^[.
  WriteFile(dir_ / "evil.hxp", PatchText({"HEXMEND", "d",
                                          "\x1b[2J\x9b"
                                          "H",
                                          "3"}));
  result = RunKit(dir_, {"check", "evil.hxp"});
  EXPECT_EQ(result.out,
            "patch: evil.hxp\ntarget: ^[[2JM-^[H\nhexmend would stop: File ^[[2JM-^[H not found!!! "
            "(no such file)\n"
            "verdict: would be refused\n");

  // The default description would be 10 + 250 = 260 characters, so it is cut to 255. The target
  // line holds the name whole, since it has to find the file.
  const std::string longName(250, 'n');
  WriteFile(dir_ / longName, "abc");
  WriteFile(dir_ / "other", "abd");
  result = RunKit(dir_, {"make", longName, "other"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with(
      "HEXMEND patch\r\n" + ("Patch for " + longName).substr(0, 255) + "\r\n" + longName + "\r\n"));
}

TEST_F(KitTest, ASignalDuringALongMakeLeavesNoTemporaryFile) {
  // Two files of the largest size a patch can give, without data: reading
  // them takes a while.
  for (const char* name : {"BIG1", "BIG2"}) {
    WriteFile(dir_ / name, "");
    // truncate extends the file without storing data, so 2147483647 bytes cost next to no disk but
    // still have to be read through.
    ASSERT_EQ(::truncate((dir_ / name).c_str(), 0x7FFFFFFF), 0);
  }
  // Each of these ends a process by default. The list goes beyond the usual three because clean-up
  // tied to a few chosen signals would leave the temporary file for the rest.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGXCPU, SIGUSR1, SIGALRM, SIGPWR, SIGRTMIN}) {
    SCOPED_TRACE(signal);
    // Forked by hand because the test needs the process id while the kit is still running.
    const pid_t child = ::fork();
    if (child == 0) {
      if (::chdir(dir_.Path().c_str()) != 0) ::_exit(126);
      ::execl(HEXMEND_KIT_BINARY, "hexmend-kit", "make", "BIG1", "BIG2", "-o", "big.hxp",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Until the temporary file stands, then a little more.
    for (int i = 0; i < 200 && Files().size() == 5; ++i) ::usleep(5000);
    ::usleep(50000);
    ::kill(child, signal);
    // Five names are there beforehand, the fixture's three and the two big files, so the wait
    // above ends when a sixth appears. It gives up after about one second, 200 times 5 ms.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A run that finished first proves nothing about signals and leaves a real output behind, so
    // the test is skipped rather than failed.
    if (!WIFSIGNALED(status)) GTEST_SKIP() << "make ended before the signal";
    // The parent must see death by the signal itself, not an ordinary exit, so that shells and
    // scripts learn of the interruption.
    EXPECT_EQ(WTERMSIG(status), signal);
    // big.hxp must be absent as well as the temporary file: an interrupted output never takes its
    // final name.
    EXPECT_EQ(Files(), (std::vector<std::string>{"BIG1", "BIG2", "MODIFIED", "T.BIN", "p.hxp"}));
  }
}

// A dry run started without its standard descriptors never writes into the
// files it opens: the report fails to write instead.
TEST_F(KitTest, ClosedStandardDescriptorsAreNeverTheKitsOwn) {
  ::mkdir((dir_ / "d").c_str(), 0755);
  WriteFile(dir_ / "d/T.BIN", kOriginal);
  ASSERT_EQ(::symlink("d/T.BIN", (dir_ / "T.BIN.link").c_str()), 0);
  const std::string patch =
      PatchText({"HEXMEND", "d", "T.BIN.link", "300", "OFS: 10", "OLD: 10 11 12", "NEW: 41 11 42"});
  // open gives out the lowest free descriptor number, so with 0 or 1 closed a file the kit opens
  // could become its standard input or output, and a report would land in the target.
  for (const int closed : {STDIN_FILENO, STDOUT_FILENO}) {
    SCOPED_TRACE(closed);
    // With standard input closed the patch has to come from a file; with standard output closed it
    // can come through standard input as usual.
    const KitResult result = RunKit(
        dir_, {"check", closed == STDIN_FILENO ? "p2.hxp" : "-"},
        [&] {
          // Written from inside the child under a relative name, so it relies on the child already
          // being in the scratch directory.
          if (closed == STDIN_FILENO) WriteFile("p2.hxp", patch);
          ::close(closed);
        },
        patch);
    EXPECT_EQ(ReadFile(dir_ / "d/T.BIN"), kOriginal);
    if (closed == STDOUT_FILENO) {
      EXPECT_EQ(result.exitStatus, 3);
      // The report fails with EBADF: the kit may neither take the missing descriptor for success
      // nor write into whatever has its number.
      EXPECT_EQ(result.err, "hexmend-kit: cannot write standard output: Bad file descriptor\n");
    } else {
      EXPECT_EQ(result.exitStatus, 0) << result.err;
    }
  }
  // A closed standard input reads as an empty one, as in hexmend.
  const KitResult empty = RunKit(dir_, {"check", "-"}, [] { ::close(STDIN_FILENO); });
  // An empty patch has no signature, so this is a report on standard output and not a read error
  // on standard error.
  EXPECT_EQ(empty.exitStatus, 3);
  EXPECT_EQ(empty.out, "patch: -\nInvalid patch file!!!\nverdict: faulty patch\n");
  EXPECT_EQ(empty.err, "");
  // Its note on identical files goes nowhere, not into the patch it writes.
  const KitResult made =
      RunKit(dir_, {"make", "MODIFIED", "MODIFIED", "-o", "same.hxp", "-t", "T.BIN"},
             [] { ::close(STDERR_FILENO); });
  EXPECT_EQ(made.exitStatus, 0);
  // With descriptor 2 closed the output could have been opened under that number, and the note on
  // identical files would then stand inside the patch.
  EXPECT_EQ(ReadFile(dir_ / "same.hxp"),
            PatchText({"HEXMEND patch", "Patch for T.BIN", "T.BIN", "300"}));
}

// Where check cannot make the scratch copy it proves many records on, it
// says so in its own words and gives no verdict on the patch.
TEST_F(KitTest, CheckSaysWhenItsScratchCopyCannotBeMade) {
  std::string target(8 << 20, '\0');
  std::vector<std::string> lines = {"HEXMEND", "d", "BIG", std::to_string(target.size())};
  // 25 bytes on each of 2048 pages: more than check holds in memory before it
  // moves to a scratch copy of the target.
  std::string zeros = "00";
  std::string ones = "01";
  // One pair stands there already and 24 are added, which makes 25, the number of bytes a single
  // record can hold.
  for (int i = 1; i < 25; ++i) zeros += " 00", ones += " 01";
  // 8 MiB in steps of 4096 gives 2048 records, each on a page of its own, and 51200 bytes changed.
  for (std::size_t at = 0; at + 25 <= target.size(); at += 4096) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "OFS: %zX", at);
    lines.insert(lines.end(), {offset, "OLD: " + zeros, "NEW: " + ones});
  }
  WriteFile(dir_ / "BIG", target);
  WriteFile(dir_ / "big.hxp", PatchText(lines));
  // The same patch must pass without any limit first; otherwise the failures below could come from
  // the patch rather than the scratch copy.
  KitResult result = RunKit(dir_, {"check", "big.hxp"});
  ASSERT_EQ(result.exitStatus, 0) << result.out.substr(result.out.size() - 200);
  ASSERT_TRUE(result.out.ends_with("verdict: applies\n"));

  // The disk of the temporary directory fills at 100000 bytes.
  result = RunKit(dir_, {"check", "big.hxp"}, [] {
    ::signal(SIGXFSZ, SIG_IGN);
    // Far less than the 8 MiB of the copy. SIGXFSZ is ignored first, a setting that survives exec,
    // so the write fails with EFBIG instead of killing the process.
    const rlimit limit{100000, 100000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.err, "hexmend-kit: cannot make a scratch copy: File too large\n");
  // Status 3 is also given for a faulty patch, so the report itself must not contain a verdict or
  // a patch error that was never established.
  EXPECT_EQ(result.out.find("verdict:"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Error in patch file"), std::string::npos);
  EXPECT_EQ(ReadFile(dir_ / "BIG"), target);

  // A missing temporary directory fails when the copy is created rather than while it is filled,
  // so the second way of failing is covered too.
  result = RunKit(dir_, {"check", "big.hxp"}, [&] { ::setenv("TMPDIR", "/nonexistent", 1); });
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.err, "hexmend-kit: cannot make a scratch copy: No such file or directory\n");
}

// A file size limit is a write failure the kit reports, not a kill that
// leaves half a file.
TEST_F(KitTest, AFileSizeLimitIsAWriteFailure) {
  const KitResult result = RunKit(dir_, {"make", "T.BIN", "MODIFIED", "-o", "out.hxp"}, [] {
    // Here the set-up leaves SIGXFSZ alone, and its default action would kill the process, so the
    // kit has to deal with the signal itself. The expected message is exactly 50 bytes long with
    // its line feed, equal to the limit, which matters if standard error is captured in a file.
    const rlimit limit{50, 50};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.err, "hexmend-kit: cannot write out.hxp: File too large\n");
  // The first 50 bytes may have been written, so the listing checks that the unfinished output was
  // removed.
  EXPECT_EQ(Files(), (std::vector<std::string>{"MODIFIED", "T.BIN", "p.hxp"}));
}

// Asks the system's sha256sum, so the kit's sums are compared with an independent calculation and
// not with its own.
std::string Sha256Of(const std::string& path) {
  std::string command = "sha256sum '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // Room for 64 hex digits and a terminator; zeroing the array supplies that terminator, as fread
  // adds none.
  char sum[65] = {};
  // Any failure gives an empty string, which the test's check for 64 characters then catches,
  // rather than a shortened sum.
  if (pipe == nullptr || std::fread(sum, 1, 64, pipe) != 64) sum[0] = '\0';
  if (pipe != nullptr) ::pclose(pipe);
  return sum;
}

// A sealed patch carries the whole file's sums before and after, and its
// number of records, as lines 5 to 7: made so, or sealed later.
TEST_F(KitTest, SumLinesSealAPatchWithTheWholeFile) {
  const std::string before = Sha256Of(dir_ / "T.BIN");
  const std::string after = Sha256Of(dir_ / "MODIFIED");
  ASSERT_EQ(before.size(), 64u);
  const std::string sums =
      "#sha256 before: " + before + "\r\n#sha256 after: " + after + "\r\n#records: 2\r\n";
  const std::string header = PatchText({"HEXMEND patch", "Patch for T.BIN", "T.BIN", "300"});
  const std::string sealed = header + sums + kPatch.substr(header.size());

  KitResult result = RunKit(dir_, {"make", "T.BIN", "MODIFIED", "--sums"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, sealed);
  result = RunKit(dir_, {"seal", "p.hxp", "T.BIN", "-o", "sealed.hxp"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(ReadFile(dir_ / "sealed.hxp"), sealed);
  // Sealing again must replace the old sum lines, not add a second set.
  result = RunKit(dir_, {"seal", "sealed.hxp", "T.BIN"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, sealed) << "sealed twice";

  const std::string head =
      "patch: sealed.hxp\ntarget: T.BIN\nexpected size: 300, actual size: 300\n";
  result = RunKit(dir_, {"check", "sealed.hxp"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, head +
                            "line 8: offset 10: applies\nline 11: offset 100: applies\n"
                            "sha256 before: matches\nverdict: applies\n");
  std::string other = kOriginal;
  // Offset 0x50 lies outside both records, so they cannot notice the change. Only the sum of the
  // whole file reveals it.
  other[0x50] = 'x';  // the records apply, but this is another file
  WriteFile(dir_ / "OTHER", other);
  result = RunKit(dir_, {"check", "sealed.hxp", "OTHER"});
  EXPECT_EQ(result.exitStatus, 4);
  EXPECT_TRUE(
      result.out.ends_with("sha256 before: differs\nverdict: applies to a different file\n"))
      << result.out;
  // Without the sums the same file is a plain success, which shows that status 4 came from the sum
  // line alone.
  result = RunKit(dir_, {"check", "sealed.hxp", "OTHER", "--no-sums"});
  EXPECT_EQ(result.exitStatus, 0) << result.out;

  // Cut just before the second record, so what is left is well formed and nothing but the record
  // count shows the loss.
  WriteFile(dir_ / "cut.hxp", sealed.substr(0, sealed.find("OFS: 100")));
  result = RunKit(dir_, {"check", "cut.hxp"});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_TRUE(result.out.ends_with("verdict: faulty patch\n")) << result.out;
  EXPECT_EQ(result.err, "hexmend-kit: cut.hxp: the patch ends early: 1 of 2 records\n");
  // The opposite case: an appended record that is valid and would apply is still more than the
  // sealed count of 2 allows.
  WriteFile(dir_ / "more.hxp", sealed + PatchText({"OFS: 0", "OLD: 00", "NEW: 01"}));
  result = RunKit(dir_, {"check", "more.hxp"});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(result.err, "hexmend-kit: more.hxp: has more records than its #records line says\n");

  // The patching tool itself takes the sealed patch. This comes after the checks above because
  // they need T.BIN unpatched, and the one below needs it patched.
  const RunResult run = RunPiped(dir_.Path(), {"sealed.hxp"}, "y");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(ReadFile(dir_ / "T.BIN"), Modified());
  result = RunKit(dir_, {"check", "sealed.hxp"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_TRUE(result.out.ends_with(
      "sha256 before: differs\nsha256 after: matches\nverdict: already applied\n"))
      << result.out;

  // The undo patch starts from the patched file, so the two sums change places while the number of
  // records stays the same.
  result = RunKit(dir_, {"reverse", "sealed.hxp"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out.substr(0, result.out.find("OFS:")),
            PatchText({"HEXMEND patch", "Undo: Patch for T.BIN", "T.BIN", "300",
                       "#sha256 before: " + after, "#sha256 after: " + before, "#records: 2"}));

  // Sealing with the patched file would record the wrong sum as "before", so seal tests the
  // records first and writes nothing on a mismatch.
  result = RunKit(dir_, {"seal", "p.hxp", "MODIFIED", "-o", "wrong.hxp"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.err,
            "hexmend-kit: MODIFIED is not the file p.hxp was made for: line 5: offset 10: "
            "mismatch: expected 10 11 12, found 41 11 42\n");
  EXPECT_FALSE(Exists(dir_ / "wrong.hxp"));
}

// What check accepts of a sealed patch, hexmend applies: records that apply
// to the sealed file but give another result are check's faulty patch, and
// relocate proves its ORIGINAL by the before-sum.
TEST_F(KitTest, ASealedPatchIsHeldToItsResultAndItsOriginal) {
  ASSERT_EQ(RunKit(dir_, {"seal", "p.hxp", "T.BIN", "-o", "sealed.hxp"}).exitStatus, 0);
  std::string edited = ReadFile(dir_ / "sealed.hxp");
  const std::size_t last = edited.rfind("NEW: ") + 5;
  // The last record writes 43; its first digit becomes 0, giving 03. The old bytes are untouched,
  // so every record still applies and only the sum of the result can show the edit.
  edited[last] = edited[last] == '0' ? '1' : '0';  // a new byte changed after sealing
  WriteFile(dir_ / "edited.hxp", edited);
  KitResult result = RunKit(dir_, {"check", "edited.hxp"});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_TRUE(result.out.ends_with(
      "sha256 before: matches\nsha256 after: differs\nverdict: faulty patch\n"))
      << result.out;
  EXPECT_EQ(result.err, "hexmend-kit: edited.hxp: the records do not give the sealed result\n");
  // The tool must reach the same judgement as check and do so before the target is replaced, so
  // T.BIN still has its original bytes.
  const RunResult run = RunPiped(dir_.Path(), {"edited.hxp"}, "y");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_TRUE(run.output.ends_with("Error in patch file - wrong sum of the result!!!\n"))
      << run.output;
  EXPECT_EQ(ReadFile(dir_ / "T.BIN"), kOriginal);

  std::string other = kOriginal;
  other[0x50] = 'x';  // every record applies, but this is another file
  WriteFile(dir_ / "OTHER", other);
  // A changed byte outside the records would pass a test of the records alone; relocate would then
  // place them by the surroundings of the wrong original.
  result = RunKit(dir_, {"relocate", "sealed.hxp", "T.BIN", "--from", "OTHER"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_TRUE(result.err.ends_with(
      "hexmend-kit: OTHER is not the file sealed.hxp was made for: its sha256 is not the seal's\n"))
      << result.err;
  // The right original must still be accepted, so the refusal above is due to the sum and not to
  // sealed patches in general.
  result = RunKit(dir_, {"relocate", "sealed.hxp", "T.BIN", "--from", "T.BIN"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
}

// Sum lines written with other blanks and case seal the patch for every
// command, and every writer puts them back in the written form; a line that
// only looks like one is said to leave the patch unsealed.
TEST_F(KitTest, ASealWithOtherBlanksAndCaseHoldsForEveryCommand) {
  const KitResult made = RunKit(dir_, {"make", "T.BIN", "MODIFIED", "--sums"});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const std::string& sealed = made.out;
  std::string lenient = sealed;
  // Replaces 16 characters with 19, which moves everything after them by three. The position of
  // the second sum is therefore looked up afterwards.
  lenient.replace(lenient.find("#sha256 before: "), 16, "# SHA256  Before :\t");
  const std::size_t after = lenient.find("#sha256 after: ") + 15;
  // Turns the 64 digits of the second sum to upper case. toupper needs the value of an unsigned
  // char, hence the inner cast.
  for (std::size_t i = after; i < after + 64; ++i)
    lenient[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(lenient[i])));
  // Leading zeros and a trailing blank must still read as 2. With any other count the record check
  // would call the patch too short or too long.
  lenient.replace(lenient.find("#records: 2"), 11, "#Records: 002 ");
  WriteFile(dir_ / "lenient.hxp", lenient);
  std::string other = kOriginal;
  other[0x50] = 'x';  // the records apply, but this is another file
  WriteFile(dir_ / "OTHER", other);

  KitResult result = RunKit(dir_, {"check", "lenient.hxp"});
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_TRUE(
      result.out.ends_with("line 8: offset 10: applies\nline 11: offset 100: applies\n"
                           "sha256 before: matches\nverdict: applies\n"))
      << result.out;
  // The sum has to be tested, not merely accepted: a loosely written line that was taken for a
  // comment would give status 0 here.
  result = RunKit(dir_, {"check", "lenient.hxp", "OTHER"});
  EXPECT_EQ(result.exitStatus, 4);
  EXPECT_TRUE(
      result.out.ends_with("sha256 before: differs\nverdict: applies to a different file\n"))
      << result.out;
  result = RunKit(dir_, {"show", "lenient.hxp"});
  EXPECT_NE(result.out.find("\ndescription: Patch for T.BIN\nsums: sealed, 2 records\n@@ "),
            std::string::npos)
      << result.out;

  // Compared with the untouched patch from make, so the written form has to come back in every
  // byte, blanks and lower case included.
  result = RunKit(dir_, {"seal", "lenient.hxp", "T.BIN"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, sealed);
  // Relocating onto the original itself moves nothing, so the result has to equal the patch from
  // make.
  result = RunKit(dir_, {"relocate", "lenient.hxp", "T.BIN", "--from", "T.BIN"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, sealed);
  WriteFile(dir_ / "sealed.hxp", sealed);
  result = RunKit(dir_, {"reverse", "lenient.hxp"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, RunKit(dir_, {"reverse", "sealed.hxp"}).out);

  std::string lookalike = sealed;
  // Without the colon the line is an ordinary comment and the patch counts as unsealed. OTHER then
  // gets status 0 where the sealed patch gave 4, which is why a warning has to say so.
  lookalike.replace(lookalike.find("before: "), 8, "before ");  // no colon
  WriteFile(dir_ / "lookalike.hxp", lookalike);
  result = RunKit(dir_, {"check", "lookalike.hxp", "OTHER"});
  EXPECT_EQ(result.exitStatus, 0) << result.out;
  EXPECT_EQ(result.out,
            "patch: lookalike.hxp\ntarget: OTHER\nexpected size: 300, actual size: 300\n"
            "line 5: warning: this looks like a sum line but is not one: the patch is not "
            "sealed\nline 8: offset 10: applies\nline 11: offset 100: applies\nverdict: applies\n");
  result = RunKit(dir_, {"show", "lookalike.hxp"});
  EXPECT_NE(result.out.find("\nsums: none (line 5 looks like one)\n@@ "), std::string::npos)
      << result.out;
}

// Long work shows its progress on standard error when it is a terminal, and
// only then; the line is gone at the end.
TEST_F(KitTest, ProgressIsShownOnATerminalOnly) {
  for (const char* name : {"BIG1", "BIG2"}) {
    WriteFile(dir_ / name, "");
    ASSERT_EQ(::truncate((dir_ / name).c_str(), 0x7FFFFFFF), 0);
  }
  // On a terminal first: the files' first reading is the slow one.
  const auto start = std::chrono::steady_clock::now();
  PtySession session(dir_.Path(), {"make", "BIG1", "BIG2", "-o", "big.hxp"}, {},
                     HEXMEND_KIT_BINARY);
  const RunResult result = session.Finish(60000);
  // Progress appears after one second; the half second on top keeps a run near that border from
  // failing the checks for it.
  const bool longEnough =
      std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1500);
  // The same work without a terminal: standard error must hold the closing note and nothing else,
  // as control sequences would spoil a log.
  const KitResult piped = RunKit(dir_, {"make", "BIG1", "BIG2", "-o", "big.hxp"});
  EXPECT_EQ(piped.exitStatus, 0);
  EXPECT_EQ(piped.err, "hexmend-kit: the files are identical; the patch has no records\n");
  EXPECT_EQ(result.exitStatus, 0);
  // Placed after the checks of status and of the piped run, so those still count on a fast
  // machine.
  if (!longEnough)
    GTEST_SKIP() << "the work took less than the second after which progress is shown";
  // A carriage return followed by the sequence that erases to the end of the line: each update
  // overwrites the one before instead of adding a line.
  EXPECT_NE(result.output.find("\r\x1b[Kmake: "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(" of 2147483647 bytes ("), std::string::npos);
  // The note has to clear the progress line first, or the rest of the longer text would stay
  // behind it.
  EXPECT_NE(result.output.find("\r\x1b[Khexmend-kit: the files are identical"), std::string::npos);
  EXPECT_TRUE(result.output.ends_with("\r\x1b[K"))
      << result.output.substr(result.output.size() - 80);
}

// relocate's pass over a large target shows its progress too.
TEST_F(KitTest, RelocateShowsItsProgressOnATerminal) {
  WriteFile(dir_ / "BIG", "");
  ASSERT_EQ(::truncate((dir_ / "BIG").c_str(), 0x7FFFFFFF), 0);
  const int fd = ::open((dir_ / "BIG").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Offset 1000 is 0x3E8, and the digits 0 to 9 are the bytes 30 to 39 that the patch expects
  // there. All else in the file is zeros, so this is the one place where they stand.
  ASSERT_EQ(::pwrite(fd, "0123456789ABCDEF", 16, 1000), 16);
  ::close(fd);
  WriteFile(dir_ / "p.hxp", PatchText({"HEXMEND patch", "Patch for BIG", "BIG", "2147483647",
                                       "OFS: 3E8", "OLD: 30 31 32 33 34 35 36 37 38 39",
                                       "NEW: 00 00 00 00 00 00 00 00 00 00"}));
  const auto start = std::chrono::steady_clock::now();
  PtySession session(dir_.Path(), {"relocate", "p.hxp", "BIG", "-o", "out.hxp"}, {},
                     HEXMEND_KIT_BINARY);
  const RunResult result = session.Finish(60000);
  const bool longEnough =
      std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1500);
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  // The record's fate is checked before the timing can skip the test, so the result counts however
  // fast the pass was.
  EXPECT_NE(result.output.find("line 5: offset 3E8: in place"), std::string::npos) << result.output;
  if (!longEnough)
    GTEST_SKIP() << "the work took less than the second after which progress is shown";
  EXPECT_NE(result.output.find("\r\x1b[Krelocate: "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find(" of 2147483647 bytes ("), std::string::npos);
  EXPECT_TRUE(result.output.ends_with("\r\x1b[K"))
      << result.output.substr(result.output.size() - 80);
}

TEST_F(KitTest, BadUsageIsStatus64AndHelpIsNot) {
  // Each row goes wrong in its own way: no command, an unknown one, too few operands for two
  // commands, and an unknown option after valid arguments.
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{}, "hexmend-kit: missing command\n"},
      {{"frobnicate"}, "hexmend-kit: unknown command 'frobnicate'\n"},
      {{"make", "T.BIN"}, "hexmend-kit: make needs ORIGINAL and MODIFIED\n"},
      {{"check"}, "hexmend-kit: check needs PATCH\n"},
      {{"reverse", "p.hxp", "-q"}, "hexmend-kit: unknown option '-q'\n"},
  };
  for (const auto& c : cases) {
    const KitResult result = RunKit(dir_, c.arguments);
    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_EQ(result.out, "");
    // The hint is the same for every usage error, so the rows hold the first line alone.
    EXPECT_EQ(result.err, c.err + "Try 'hexmend-kit --help'.\n");
  }
  for (const char* flag : {"--help", "-h"}) {
    const KitResult help = RunKit(dir_, {flag});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: hexmend-kit COMMAND [ARGUMENTS]\n")) << help.out;
    EXPECT_EQ(help.err, "");
  }
  // After a command, its own usage and options alone.
  const KitResult own = RunKit(dir_, {"check", "p.hxp", "--help"});
  EXPECT_EQ(own.exitStatus, 0);
  EXPECT_EQ(own.out,
            "Usage: hexmend-kit check PATCH [TARGET] [--no-sums] [--key PUBKEY [--sig SIG]]\n"
            "      Report how each record would apply, without writing anything; with\n"
            "      --key, first prove that the patch is signed with that key.\n\n"
            "      --no-sums             check: leave the sum lines untested\n"
            "  -p, --key PUBKEY          the public key (check: signify's or minisign's)\n"
            "  -x, --sig SIG             a detached signature of PATCH (check: signify's\n"
            "                            or minisign's; sign: signify's)\n"
            "  -h, --help                show this help and exit\n"
            "  -V, --version             show the version and exit\n");
  for (const char* command : {"make", "reverse", "relocate", "show", "seal"}) {
    const KitResult help = RunKit(dir_, {command, "-h"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: hexmend-kit " + std::string(command) + " "))
        << help.out;
    // The word COMMAND stands in the general usage, so its absence shows that the text belongs to
    // this command.
    EXPECT_EQ(help.out.find("COMMAND"), std::string::npos) << help.out;
  }
  for (const char* flag : {"--version", "-V"}) {
    const KitResult version = RunKit(dir_, {flag});
    EXPECT_EQ(version.exitStatus, 0);
    // The version is joined to the text when the test is compiled, so the macro has to be a string
    // literal and the same one the kit was built with.
    EXPECT_EQ(version.out, "hexmend-kit " HEXMEND_VERSION "\n");
  }
}

}  // namespace
}  // namespace hexmend::testing
