#include "app/run_patch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <map>
#include <string>

#include "patchfile/sum_lines.h"
#include "platform/sha256.h"
#include "tests/memory_file_system.h"
#include "tests/recording_console.h"

namespace hexmend {
namespace {

using testing::MemoryFileSystem;
using testing::RecordingConsole;

constexpr std::string_view kBanner = "HEXMEND - applies a byte patch to one file\n\n";
constexpr std::string_view kAsk = "Do you wish to continue(Y/N)?";

// Read failures of the patch file's header lines are told apart from faults
// in their contents. Operation numbers count every file-system call.
TEST(RunPatchTest, AnUnreadableHeaderLineIsReportedInTheToolsWords) {
  const struct {
    const char* name;
    std::string patch;
    int failingOperation;
    std::string screen;
  } cases[] = {
      {"line 1", "HEXMEND\r\nd\r\n", 2, "Invalid patch file!!!\n"},
      {"line 2", "HEXMEND\r\n", 3, "Error in patch file!!!\n"},
      {"line 3", "HEXMEND\r\nd\r\n", 3, "d\n" + std::string(kAsk) + "y\nError in patch file!!!\n"},
      {"line 4", "HEXMEND\r\nd\r\nt\r\n", 7,
       "d\n" + std::string(kAsk) + "y\nError in patch file!!!\n"},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    files.AddFile("p", c.patch);
    files.AddFile("t", "target");
    files.FailOperation(c.failingOperation, EIO);
    RecordingConsole console("y");
    EXPECT_EQ(RunPatch(console, CommandLine({"p"}), files), 1) << c.name;
    EXPECT_EQ(console.Output(), std::string(kBanner) + c.screen) << c.name;
    EXPECT_EQ(files.OpenCount(), 0) << c.name;
    EXPECT_EQ(files.Contents("t"), "target") << c.name;
  }
}

TEST(RunPatchTest, AppliesAPatchThroughTheFileSystemSeam) {
  MemoryFileSystem files;
  files.AddFile("p", "HEXMEND\r\nd\r\nt\r\n6\r\nOFS: 0\r\nOLD: 74\r\nNEW: 54\r\n");
  files.AddFile("t", "target", 0751);
  RecordingConsole console("?Y");
  EXPECT_EQ(RunPatch(console, CommandLine({"p"}), files), 0);
  EXPECT_EQ(console.Output(),
            std::string(kBanner) + "d\n" + std::string(kAsk) + "?\n" + std::string(kAsk) + "Y\n");
  EXPECT_EQ(files.Contents("t"), "Target");
  EXPECT_EQ(files.Names(), std::vector<std::string>({"p", "t"}));
  EXPECT_EQ(files.OpenCount(), 0);
}

TEST(RunPatchTest, AFullDiskDuringTheCopyShowsTheCountsOfTheShortBlock) {
  MemoryFileSystem files;
  const std::string patch = "HEXMEND\r\nd\r\nt\r\n512\r\n";
  files.AddFile("p", patch);
  files.AddFile("t", std::string(512, 'x'));
  files.SetCapacity(patch.size() + 512 + 100);  // room for 100 bytes of the copy
  RecordingConsole console("y");
  EXPECT_EQ(RunPatch(console, CommandLine({"p"}), files), 1);
  EXPECT_EQ(console.Output(), std::string(kBanner) + "d\n" + std::string(kAsk) +
                                  "y\n512 100\nWrite error - not enough space?\n");
  EXPECT_EQ(files.Contents("t"), std::string(512, 'x'));
  EXPECT_EQ(files.Names(), std::vector<std::string>({"p", "t"}));
  EXPECT_EQ(files.OpenCount(), 0);
}

// What a run left behind.
struct RunSnapshot {
  int exitStatus = -1;
  std::string console;
  std::string target;  // "<gone>" when the name holds no file
  std::string names;   // every file name, one per line
  int openFiles = 0;
};

// Runs the patch with the file system's operation `failing` made to fail
// with `error`; a fatal stop ends the run as the process's end would.
RunSnapshot RunFailingAt(const std::string& patch, const std::string& target, int failing,
                         int error) {
  MemoryFileSystem files;
  files.AddFile("p", patch);
  files.AddFile("t", target);
  files.FailOperation(failing, error);
  RecordingConsole console("y");
  console.OnFatalStop([&] { files.EndAbnormally(); });
  RunSnapshot run;
  try {
    run.exitStatus = RunPatch(console, CommandLine({"p"}), files);
    run.openFiles = files.OpenCount();
  } catch (const testing::FatalStop& stop) {
    run.exitStatus = stop.status;
  }
  run.console = console.Output();
  run.target = files.Contents("t").value_or("<gone>");
  for (const std::string& name : files.Names()) run.names += name + "\n";
  return run;
}

// Fails each file-system operation of a whole run in turn, and judges each
// by the target: a failure status means the target is as it was and no
// working copy is left, status 0 that it is patched. A step that fails once
// the patched copy stands at the target's name is a warning after the run's
// last line, and the status stays 0; only an old target that could not be
// deleted, or proved to stand under the copy's name, is left there, for the
// next run to remove.
TEST(RunPatchTest, AFailureOfAnyFileOperationLeavesTheTargetOldOrNew) {
  const std::string patch =
      "HEXMEND\r\nd\r\nt\r\n6\r\n#one\r\nOFS: 0\r\nOLD: 74\r\nNEW: 54\r\n"
      "OFS: 5\r\nOLD: 74\r\nNEW: 21\r\n";
  const std::string before = "target";
  const std::string after = "Targe!";
  MemoryFileSystem clean;
  clean.AddFile("p", patch);
  clean.AddFile("t", before);
  RecordingConsole cleanConsole("y");
  ASSERT_EQ(RunPatch(cleanConsole, CommandLine({"p"}), clean), 0);
  const std::string cleanScreen = cleanConsole.Output();
  const int operations = clean.OperationCount();

  const auto isRefusal = [](const std::string& console) {
    for (const char* message : {"\nInvalid patch file!!!\n", "\nError in patch file!!!\n",
                                "\nPatch file p not found!!!\n", "\nFile t not found!!!\n"}) {
      if (console.ends_with(message)) return true;
    }
    return false;
  };
  int fatal = 0;
  int refused = 0;
  int absorbed = 0;
  std::map<std::string, int> warnings;
  for (int failing = 1; failing <= operations; ++failing) {
    const RunSnapshot run = RunFailingAt(patch, before, failing, EIO);
    SCOPED_TRACE("operation " + std::to_string(failing) + "\n" + run.console);
    if (run.exitStatus == 0) {
      ++absorbed;
      EXPECT_EQ(run.target, after);
      EXPECT_EQ(run.openFiles, 0);
      if (run.console == cleanScreen) {
        EXPECT_EQ(run.names, "p\nt\n");
        continue;
      }
      ASSERT_TRUE(run.console.starts_with(cleanScreen));
      const std::string warning = run.console.substr(cleanScreen.size());
      ++warnings[warning];
      // The old target stays under the copy's name where it could not be
      // deleted, or where the name could not be proved to hold it.
      const bool oldLeft = warning.find("deleting the old copy") != std::string::npos ||
                           warning.find("checking the replacement") != std::string::npos;
      EXPECT_EQ(run.names, oldLeft ? "(hexme).$1$\np\nt\n" : "p\nt\n");
    } else if (run.exitStatus == 1) {
      ++refused;
      EXPECT_TRUE(isRefusal(run.console));
      EXPECT_EQ(run.target, before);
      EXPECT_EQ(run.names, "p\nt\n");
      EXPECT_EQ(run.openFiles, 0);
    } else {
      ++fatal;
      EXPECT_EQ(run.exitStatus, EIO);
      EXPECT_TRUE(testing::EndsWithFatalReport(run.console, EIO));
      EXPECT_EQ(run.target, before);
      EXPECT_EQ(run.names, "p\nt\n");
    }
  }
  std::cout << operations << " failing operations checked: " << refused << " refused, " << fatal
            << " fatal stops, " << absorbed << " without effect\n";
  EXPECT_GT(fatal, 0);
  EXPECT_GT(refused, 0);
  std::map<std::string, int> expected;
  for (const char* what : {"checking the replacement", "deleting the old copy",
                           "flushing its directory", "closing the patch file"}) {
    const std::string aftermath = what == std::string_view("checking the replacement")
                                      ? "; the old file stays as (hexme).$1$"
                                      : "";
    expected["Warning: t is patched, but " + std::string(what) + " failed: Input/output error" +
             aftermath + "\n"];
  }
  for (auto& [warning, count] : warnings) {
    EXPECT_TRUE(expected.contains(warning)) << warning;
    expected.erase(warning);
  }
  EXPECT_TRUE(expected.empty()) << "never warned: " << expected.begin()->first;
}

std::string SumTextOf(std::string_view bytes) {
  Sha256 hash;
  hash.Update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return SumText(hash.Final());
}

// A sealed patch of "target" that makes "Targe!".
const std::string kSealedBefore = "target";
const std::string kSealedAfter = "Targe!";
std::string SealedPatch() {
  return "HEXMEND\r\nd\r\nt\r\n6\r\n#sha256 before: " + SumTextOf(kSealedBefore) +
         "\r\n#sha256 after: " + SumTextOf(kSealedAfter) +
         "\r\n#records: 2\r\nOFS: 0\r\nOLD: 74\r\nNEW: 54\r\nOFS: 5\r\nOLD: 74\r\nNEW: 21\r\n";
}

// The operations of a run of the sealed patch that nothing disturbs.
int OperationsOfASealedRun() {
  MemoryFileSystem clean;
  clean.AddFile("p", SealedPatch());
  clean.AddFile("t", kSealedBefore);
  RecordingConsole cleanConsole("y");
  EXPECT_EQ(RunPatch(cleanConsole, CommandLine({"p"}), clean), 0) << cleanConsole.Output();
  EXPECT_EQ(clean.Contents("t"), kSealedAfter);
  return clean.OperationCount();
}

// The same sweep for a sealed patch, with its two extra reads of the target
// and the copy: every failure leaves the target old, and no copy, unless the
// patched copy already stands at the target's name.
TEST(RunPatchTest, AFailureOfAnyFileOperationOfASealedRunLeavesTheTargetOldOrNew) {
  const std::string& before = kSealedBefore;
  const std::string& after = kSealedAfter;
  const std::string patch = SealedPatch();
  const int operations = OperationsOfASealedRun();
  int fatal = 0;
  for (int failing = 1; failing <= operations; ++failing) {
    const RunSnapshot run = RunFailingAt(patch, before, failing, EIO);
    SCOPED_TRACE("operation " + std::to_string(failing) + "\n" + run.console);
    if (run.exitStatus == 0) {
      EXPECT_EQ(run.target, after);
      continue;
    }
    fatal += run.exitStatus == EIO;
    EXPECT_EQ(run.target, before);
    EXPECT_EQ(run.names, "p\nt\n");
    EXPECT_EQ(run.console.find("Wrong contents"), std::string::npos);
    EXPECT_EQ(run.console.find("wrong sum"), std::string::npos);
  }
  EXPECT_GT(fatal, 0);
}

// Another program writes a byte the records do not touch into the target
// before each operation of a sealed run in turn: the run keeps that write,
// and tells it as the target's change, never as a fault of the patch.
TEST(RunPatchTest, AnotherProgramsWriteDuringASealedRunIsNeverBlamedOnThePatch) {
  const std::string written = "taRget";
  const std::string changed = "File t was changed by another program!!!\n";
  const int operations = OperationsOfASealedRun();
  int toldChanged = 0;
  for (int n = 1; n <= operations; ++n) {
    MemoryFileSystem files;
    files.AddFile("p", SealedPatch());
    files.AddFile("t", kSealedBefore);
    files.WriteElsewhereBefore(n, "t", 2, 'R');
    RecordingConsole console("y");
    const int status = RunPatch(console, CommandLine({"p"}), files);
    SCOPED_TRACE("write before operation " + std::to_string(n) + "\n" + console.Output());
    EXPECT_EQ(files.Names(), std::vector<std::string>({"p", "t"}));
    if (status == 0) {
      // Once the copy has taken the target's place, the write reaches the old
      // file, or the patched one at the name.
      EXPECT_TRUE(files.Contents("t") == kSealedAfter || files.Contents("t") == "TaRge!");
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(files.Contents("t"), written);
    const bool toldAsChange = console.Output().ends_with(changed);
    toldChanged += toldAsChange;
    EXPECT_TRUE(toldAsChange || console.Output().ends_with("Wrong contents of t!!!\n"));
  }
  EXPECT_GT(toldChanged, 0);
}

}  // namespace
}  // namespace hexmend
