#include "app/run_patch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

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
      {"line 4", "HEXMEND\r\nd\r\nt\r\n", 6,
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

}  // namespace
}  // namespace hexmend
