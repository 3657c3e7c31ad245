// hexmend-kit show run as a user runs it, on the shipped greeting and on
// variations of it: the exact text, the colours, the statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/kit_process.h"
#include "tests/patch_files.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

// The text is 51 bytes long, with "World" at offset 7 and "1.0" at offset 0x1E. The patch, the
// rows and the ranges below all depend on these positions.
const std::string kGreeting = "Hello, World! This is version 1.0 of the greeting.\n";
const std::vector<std::string> kGreetingPatch = {
    "HEXMEND patch",        "Greeting: World becomes Earth, version 1.0 becomes 2.0",
    "greeting.txt",         "51",
    "#Renaming the world",  "OFS: 7",
    "OLD: 57 6F 72 6C 64",  "NEW: 45 61 72 74 68",
    "#Raising the version", "OFS: 1E",
    "OLD: 31 2E 30",        "NEW: 32 2E 30"};

const std::string kHead =
    "patch: greeting.hxp\ntarget: greeting.txt, 51 bytes\n"
    "description: Greeting: World becomes Earth, version 1.0 becomes 2.0\n";
// Two rows of 16 bytes change. Of "1.0" just the "1" at 0x1E differs; its "0" at 0x20 stays the
// same, so the third row is not among these.
const std::string kRows =
    "-00000000  48 65 6C 6C 6F 2C 20 57  6F 72 6C 64 21 20 54 68  |Hello, World! Th|\n"
    "+00000000  48 65 6C 6C 6F 2C 20 45  61 72 74 68 21 20 54 68  |Hello, Earth! Th|\n"
    "-00000010  69 73 20 69 73 20 76 65  72 73 69 6F 6E 20 31 2E  |is is version 1.|\n"
    "+00000010  69 73 20 69 73 20 76 65  72 73 69 6F 6E 20 32 2E  |is is version 2.|\n";
// A record is named by the line of its OFS: and by the comment line above it.
const std::string kNames = "line 6 #Renaming the world, line 10 #Raising the version\n";
// With the default context the hunk also takes in the two unchanged rows. Its range ends at 0x32,
// the last of the 51 bytes, and not at the end of the row. Five bytes change: four in "World",
// whose "r" stays, and one in the version.
const std::string kShown = kHead + "@@ 00000000-00000032 @@ " + kNames + kRows +
                           " 00000020  30 20 6F 66 20 74 68 65  20 67 72 65 65 74 69 6E  |0 of the "
                           "greetin|\n"
                           " 00000030  67 2E 0A                                          |g..|\n"
                           "records: 2, bytes changed: 5\n";

// The text without its ESC [ digits and semicolons m sequences.
std::string WithoutColours(const std::string& text) {
  // Used to check that colouring adds sequences and alters nothing else in the text.
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\x1b[") == 0) {
      // The parameters may be missing altogether, so the plain reset ESC [ m is matched too.
      const std::size_t end = text.find_first_not_of("0123456789;", i + 2);
      if (end != std::string::npos && text[end] == 'm') {
        // i now stands on the "m", and the loop's own step moves past it.
        i = end;
        continue;
      }
    }
    // An ESC that starts no complete colour sequence is kept, so a broken one makes the comparison
    // with the plain text fail.
    plain += text[i];
  }
  return plain;
}

class ShowTest : public ::testing::Test {
 protected:
  // Each test starts with a fresh directory holding the greeting and its patch, and adds its own
  // variations beside them.
  void SetUp() override {
    WriteFile(dir_ / "greeting.txt", kGreeting);
    WriteFile(dir_ / "greeting.hxp", PatchText(kGreetingPatch));
  }
  ScratchDir dir_;
};

TEST_F(ShowTest, ShowsTheGreetingAsRowsBeforeAndAfter) {
  // RunKit captures the output, so it is no terminal and --color=auto must stay as plain as the
  // options that turn colours off. The options also stand after the file names here.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--no-color"}, {"--color=auto"}, {"--color=never"}}) {
    std::vector<std::string> arguments = {"show", "greeting.hxp", "greeting.txt"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const KitResult result = RunKit(dir_, arguments);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, kShown);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(ShowTest, ColoursAreGitsAndStripToTheSameText) {
  // NO_COLOR is set in the kit's environment, and an option that asks for colours outright must
  // win over it.
  for (const char* option : {"--color", "--color=always"}) {
    const KitResult result = RunKit(dir_, {"show", option, "greeting.hxp", "greeting.txt"},
                                    [] { ::setenv("NO_COLOR", "1", 1); });
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(WithoutColours(result.out), kShown);
    EXPECT_NE(result.out.find("\x1b[1mpatch: greeting.hxp\x1b[m\n"), std::string::npos);
    // The colour covers just the range; the names of the records follow the reset.
    EXPECT_NE(result.out.find("\x1b[36m@@ 00000000-00000032 @@\x1b[m line 6"), std::string::npos);
    // Only bytes that differ are coloured. 57 and 6F form one run across the wider gap in mid-row,
    // 72 is plain because "r" stays, and 6C 64 start a new run.
    EXPECT_NE(
        result.out.find("\x1b[31m-\x1b[m00000000  48 65 6C 6C 6F 2C 20 \x1b[31m57  6F\x1b[m 72 "
                        "\x1b[31m6C 64\x1b[m 21"),
        std::string::npos)
        << result.out;
    // The text column splits in the same places as the hex column: "Ea" and "th" are coloured, the
    // "r" between them is not.
    EXPECT_NE(result.out.find("|Hello, \x1b[32mEa\x1b[mr\x1b[32mth\x1b[m! Th|"), std::string::npos);
  }
}

TEST_F(ShowTest, ShowsWhatItIsAsked) {
  WriteFile(dir_ / "chained.hxp",
            PatchText({"HEXMEND", "Chained", "greeting.txt", "51", "OFS: 7", "OLD: 57 6F",
                       "NEW: 45 61", "OFS: 7", "OLD: 45", "NEW: 4A"}));
  WriteFile(dir_ / "bad.hxp",
            PatchText({"HEXMEND", "d", "greeting.txt", "51", "OFS: 7", "NEW: 00"}));
  WriteFile(dir_ / "odd.hxp", PatchText({"HEXMEND", "Gree\x1bting\x07", "greeting.txt", "51"}));
  std::string mismatching = kGreeting;
  mismatching[11] = 'x';
  WriteFile(dir_ / "mismatching.txt", mismatching);
  WriteFile(dir_ / "longer.txt", kGreeting + "!");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus;
    std::string out;
    std::string err;
  } cases[] = {
      {"no context rows",
       {"show", "greeting.hxp", "greeting.txt", "-U", "0"},
       0,
       kHead + "@@ 00000000-0000001F @@ " + kNames + kRows + "records: 2, bytes changed: 5\n",
       ""},
      // Any count past the file's rows shows them all, and none wraps.
      {"rows of context past the file's",
       {"show", "greeting.hxp", "greeting.txt", "-U", "1000000"},
       0,
       kShown,
       ""},
      {"the largest count of rows",
       {"show", "greeting.hxp", "greeting.txt", "-U", "18446744073709551615"},
       0,
       kShown,
       ""},
      {"no target",
       {"show", "greeting.hxp"},
       0,
       "patch: greeting.hxp\ntarget: greeting.txt (not read)\ndescription: Greeting: World "
       "becomes Earth, version 1.0 becomes "
       "2.0\n@@ 00000000-0000001F @@ " +
           kNames +
           "-00000000  .. .. .. .. .. .. .. 57  6F 72 6C 64 .. .. .. ..  |       World    |\n"
           "+00000000  .. .. .. .. .. .. .. 45  61 72 74 68 .. .. .. ..  |       Earth    |\n"
           "-00000010  .. .. .. .. .. .. .. ..  .. .. .. .. .. .. 31 2E  |              1.|\n"
           "+00000010  .. .. .. .. .. .. .. ..  .. .. .. .. .. .. 32 2E  |              2.|\n"
           "records: 2, bytes changed: 5\n",
       ""},
      {"a target that does not hold the old bytes",
       {"show", "greeting.hxp", "mismatching.txt", "-U", "0"},
       2,
       "patch: greeting.hxp\ntarget: mismatching.txt, 51 bytes\ndescription: Greeting: World "
       "becomes Earth, version 1.0 becomes 2.0\n@@ 00000000-0000001F @@ " +
           kNames +
           "!00000000  48 65 6C 6C 6F 2C 20 57  6F 72 6C 78 21 20 54 68  |Hello, Worlx! Th|\n" +
           kRows + "records: 2, bytes changed: 5\n",
       ""},
      {"a target of another size",
       {"show", "greeting.hxp", "longer.txt", "-U", "0"},
       2,
       "patch: greeting.hxp\ntarget: longer.txt, 52 bytes (the patch expects 51)\ndescription: "
       "Greeting: World becomes Earth, version 1.0 becomes 2.0\n@@ 00000000-0000001F @@ " +
           kNames + kRows + "records: 2, bytes changed: 5\n",
       ""},
      {"chained records",
       {"show", "chained.hxp", "greeting.txt", "-U", "0"},
       0,
       "patch: chained.hxp\ntarget: greeting.txt, 51 bytes\ndescription: Chained\n"
       "@@ 00000000-0000000F @@ line 5, line 8\n"
       "-00000000  48 65 6C 6C 6F 2C 20 57  6F 72 6C 64 21 20 54 68  |Hello, World! Th|\n"
       "+00000000  48 65 6C 6C 6F 2C 20 4A  61 72 6C 64 21 20 54 68  |Hello, Jarld! Th|\n"
       "records: 2, bytes changed: 2\n",
       ""},
      {"control characters in the description",
       {"show", "odd.hxp"},
       0,
       "patch: odd.hxp\ntarget: greeting.txt (not read)\ndescription: Gree^[ting^G\n"
       "records: 0, bytes changed: 0\n",
       ""},
      {"a faulty patch",
       {"show", "bad.hxp", "greeting.txt"},
       3,
       "",
       "hexmend-kit: bad.hxp: line 6: Error in patch file - Old: not found!!!\n"},
      {"rows that are not a number",
       {"show", "greeting.hxp", "-U", "x"},
       64,
       "",
       "hexmend-kit: -U takes a number of rows, not 'x'\nTry 'hexmend-kit --help'.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KitResult result = RunKit(dir_, c.arguments);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// The peak memory of the kit showing `patch`, its output thrown away.
long PeakKilobytesOfShow(const ScratchDir& dir, const std::string& patch) {
  // The kit is started here directly and not through RunKit, because the resource usage of this
  // one child is needed.
  const pid_t child = ::fork();
  if (child == 0) {
    // _exit leaves the forked copy without running the test program's exit handlers. This status
    // and 127 both end up as -1 below.
    if (::chdir(dir.Path().c_str()) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execl(HEXMEND_KIT_BINARY, "hexmend-kit", "show", patch.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  // On Linux ru_maxrss is in kilobytes. A run that failed gives -1, which the caller's check for
  // more than 0 turns into a test failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

// A hunk of more than three records names their span of lines and their
// count; --stat gives a line a hunk, with the same ranges, marks and status.
TEST_F(ShowTest, ManyRecordsInAHunkAndTheStatStayReadable) {
  const std::vector<std::string> four = {
      "HEXMEND patch", "Four",    "greeting.txt", "51",      "#first",  "OFS: 7",
      "OLD: 57",       "NEW: 77", "OFS: 8",       "OLD: 6F", "NEW: 4F", "OFS: 9",
      "OLD: 72",       "NEW: 52", "OFS: 1E",      "OLD: 31", "NEW: 32"};
  WriteFile(dir_ / "four.hxp", PatchText(four));
  // Dropping the last three lines removes the whole fourth record and leaves three, the largest
  // number still named one by one.
  std::vector<std::string> three(four.begin(), four.end() - 3);
  WriteFile(dir_ / "three.hxp", PatchText(three));
  std::string mismatching = kGreeting;
  // This is the byte the fourth record expects to be 31, so that record alone fails to match.
  mismatching[0x1E] = '9';
  WriteFile(dir_ / "mismatching.txt", mismatching);
  const std::string head = "patch: four.hxp\ntarget: greeting.txt, 51 bytes\ndescription: Four\n";
  // The --stat line follows the hunk it stands for. With default context it ends at 0x32, and with
  // -U 0 at 0x1F, the end of the last changed row. A mismatch puts "!" before the range and gives
  // status 2, as in the full view.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string out;
  } cases[] = {
      {"three named",
       {"show", "three.hxp", "greeting.txt", "-U", "0"},
       0,
       "patch: three.hxp\ntarget: greeting.txt, 51 bytes\ndescription: Four\n"
       "@@ 00000000-0000000F @@ line 6 #first, line 9, line 12\n"
       "-00000000  48 65 6C 6C 6F 2C 20 57  6F 72 6C 64 21 20 54 68  |Hello, World! Th|\n"
       "+00000000  48 65 6C 6C 6F 2C 20 77  4F 52 6C 64 21 20 54 68  |Hello, wORld! Th|\n"
       "records: 3, bytes changed: 3\n"},
      {"four counted",
       {"show", "four.hxp", "greeting.txt", "-U", "0"},
       0,
       head + "@@ 00000000-0000001F @@ lines 6-15, 4 records\n"
              "-00000000  48 65 6C 6C 6F 2C 20 57  6F 72 6C 64 21 20 54 68  |Hello, World! Th|\n"
              "+00000000  48 65 6C 6C 6F 2C 20 77  4F 52 6C 64 21 20 54 68  |Hello, wORld! Th|\n"
              "-00000010  69 73 20 69 73 20 76 65  72 73 69 6F 6E 20 31 2E  |is is version 1.|\n"
              "+00000010  69 73 20 69 73 20 76 65  72 73 69 6F 6E 20 32 2E  |is is version 2.|\n"
              "records: 4, bytes changed: 4\n"},
      {"stat",
       {"show", "--stat", "four.hxp", "greeting.txt"},
       0,
       head + "00000000-00000032  4 records, 4 bytes changed\nrecords: 4, bytes changed: 4\n"},
      {"stat of hunks apart",
       {"show", "--stat", "-U", "0", "four.hxp"},
       0,
       "patch: four.hxp\ntarget: greeting.txt (not read)\ndescription: Four\n"
       "00000000-0000001F  4 records, 4 bytes changed\nrecords: 4, bytes changed: 4\n"},
      {"stat with a mismatch",
       {"show", "--stat", "-U", "0", "four.hxp", "mismatching.txt"},
       2,
       "patch: four.hxp\ntarget: mismatching.txt, 51 bytes\ndescription: Four\n"
       "!00000000-0000001F  4 records, 4 bytes changed\nrecords: 4, bytes changed: 4\n"},
      {"stat of one record",
       {"show", "--stat", "-U", "0", "three.hxp", "greeting.txt"},
       0,
       "patch: three.hxp\ntarget: greeting.txt, 51 bytes\ndescription: Four\n"
       "00000000-0000000F  3 records, 3 bytes changed\nrecords: 3, bytes changed: 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KitResult result = RunKit(dir_, c.arguments);
    EXPECT_EQ(result.exitStatus, c.status) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
}

// Any number of records, in constant memory: a million chained records at
// one offset, named in the header by their span of lines and their count,
// and a million scattered ones.
// A hunk of a whole 400 KB file is more rows than show holds in memory
// before its scratch file: where that cannot be made, show says so, and not
// that the target cannot be read.
TEST_F(ShowTest, AScratchFileThatCannotBeMadeIsSaidSo) {
  WriteFile(dir_ / "big.bin", std::string(400000, 'x'));
  WriteFile(dir_ / "big.hxp",
            PatchText({"HEXMEND", "big", "big.bin", "400000", "OFS: 100", "OLD: 78", "NEW: 79"}));
  const std::vector<std::string> arguments = {"show", "big.hxp", "big.bin", "-U", "1000000"};
  const std::string head = "patch: big.hxp\ntarget: big.bin, 400000 bytes\ndescription: big\n";
  const KitResult shown = RunKit(dir_, arguments);
  EXPECT_EQ(shown.exitStatus, 0) << shown.err;
  EXPECT_TRUE(shown.out.starts_with(head + "@@ 00000000-00061A7F @@ line 5\n"))
      << shown.out.substr(0, 300);
  EXPECT_TRUE(shown.out.ends_with("records: 1, bytes changed: 1\n"));

  const KitResult failed = RunKit(dir_, arguments, [] { ::setenv("TMPDIR", "/nonexistent", 1); });
  EXPECT_EQ(failed.exitStatus, 3);
  EXPECT_EQ(failed.out, head);
  EXPECT_EQ(failed.err, "hexmend-kit: cannot make a scratch copy: No such file or directory\n");
}

// Any number of records, in constant memory: a million chained records at
// one offset, named in the header by their span of lines and their count,
// and a million scattered ones.
TEST_F(ShowTest, ManyRecordsTakeLittleMemory) {
  // Written a record at a time: a peak measured in a child counts the pages
  // the test held when it forked.
  {
    // Both streams belong to the inner block, so they are flushed and closed before the kit opens
    // the files.
    std::ofstream chained(dir_ / "chained.hxp", std::ios::binary);
    std::ofstream scattered(dir_ / "scattered.hxp", std::ios::binary);
    const std::string header = PatchText({"HEXMEND", "many", "big.bin", "4194304"});
    chained << header;
    scattered << header;
    for (unsigned i = 0; i < 1000000; ++i) {
      char record[64];
      // Each OLD: is the NEW: of the record before, with the value wrapping at 256. The last NEW:
      // is 1000000 % 256 = 64, or 40 in hex, so the whole chain amounts to 00 becoming 40.
      std::snprintf(record, sizeof record, "OFS: 10\r\nOLD: %02X\r\nNEW: %02X\r\n", i % 256,
                    (i + 1) % 256);
      chained << record;
      // 4099 is odd and the size is a power of two, so no offset repeats within the million. The
      // offsets are not sorted either: i = 1023 gives 4193277, and i = 1024 wraps round to 3072.
      std::snprintf(record, sizeof record, "OFS: %X\r\nOLD: 00\r\nNEW: 01\r\n",
                    static_cast<unsigned>((std::uint64_t{4099} * i) % 4194304));
      scattered << record;
    }
  }
  const KitResult result = RunKit(dir_, {"show", "chained.hxp"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // Just the end is compared, from the description on. One byte counts as changed, however many
  // records touch it.
  EXPECT_TRUE(result.out.ends_with(
      "description: many\n@@ 00000010-0000001F @@ lines 5-3000002, 1000000 records\n"
      "-00000010  00 .. .. .. .. .. .. ..  .. .. .. .. .. .. .. ..  |.               |\n"
      "+00000010  40 .. .. .. .. .. .. ..  .. .. .. .. .. .. .. ..  |@               |\n"
      "records: 1000000, bytes changed: 1\n"))
      << result.out.substr(result.out.size() > 300 ? result.out.size() - 300 : 0);
#ifdef HEXMEND_SANITIZED
  // The chained output has been checked by this point; it is the memory limit alone that is
  // skipped.
  GTEST_SKIP() << "the sanitizers' shadow memory and quarantine are not the kit's";
#endif
  for (const char* patch : {"chained.hxp", "scattered.hxp"}) {
    const long peak = PeakKilobytesOfShow(dir_, patch);
    EXPECT_GT(peak, 0) << patch;
    // The limit is 16 MiB. A chained record takes 27 bytes, so that file has about 27 million, and
    // a kit that kept the whole patch in memory would go over.
    EXPECT_LT(peak, 16 * 1024) << patch;
  }
}

}  // namespace
}  // namespace hexmend::testing
