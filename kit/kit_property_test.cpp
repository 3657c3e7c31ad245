// Properties of make, check and reverse over thousands of random file pairs,
// with the patches applied by the real run. The seed is fixed; a failure
// names the pair's number and seed so it can be made again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "app/run_patch.h"
#include "kit/check_patch.h"
#include "kit/make_patch.h"
#include "kit/reverse_patch.h"
#include "platform/posix_file_system.h"
#include "tests/recording_console.h"
#include "tests/scratch_dir.h"
#include "tests/string_output.h"

namespace hexmend::kit {
namespace {

using testing::ReadFile;
using testing::RecordingConsole;
using testing::ScratchDir;
using testing::StringOutput;
using testing::WriteFile;

constexpr std::uint32_t kSeed = 20261222;
constexpr int kPairs = 2000;

// A random file and a changed copy: scattered bytes, clusters of changed
// runs, or no change at all.
std::pair<std::string, std::string> RandomPair(std::mt19937& random) {
  const auto size = std::uniform_int_distribution<std::size_t>(0, 100 * 1024)(random);
  std::string original(size, '\0');
  for (char& byte : original) byte = static_cast<char>(random());
  std::string modified = original;
  if (size == 0) return {original, modified};
  const auto change = [&](std::size_t at) {
    modified[at] = static_cast<char>(modified[at] ^ static_cast<char>(1 + random() % 255));
  };
  switch (random() % 4) {
    case 0: break;
    case 1:
      for (int i = 0, n = 1 + static_cast<int>(random() % 40); i < n; ++i) change(random() % size);
      break;
    default:
      for (int run = 0, runs = 1 + static_cast<int>(random() % 6); run < runs; ++run) {
        const std::size_t start = random() % size;
        const std::size_t length = 1 + random() % 120;
        for (std::size_t at = start; at < std::min(size, start + length); ++at) {
          if (random() % 5 != 0) change(at);  // leave some gaps inside a run
        }
      }
  }
  return {original, modified};
}

// A file of the same size on which no record's old or new bytes stand.
std::string Unrelated(const std::string& original, const std::string& modified) {
  std::string bytes = original;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char value = static_cast<char>(original[i] + 1);
    if (value == modified[i]) value = static_cast<char>(original[i] + 2);
    bytes[i] = value;
  }
  return bytes;
}

class KitPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);  // the run makes its working copy here
  }
  void TearDown() override { ASSERT_EQ(::chdir(home_), 0); }

  int Apply(const std::string& patch) {
    RecordingConsole console("y");
    return RunPatch(console, CommandLine({patch}), files_);
  }
  int Check(const std::string& patch, std::optional<std::string> target, std::string* report) {
    StringOutput out;
    StringOutput errors;
    const int status = CheckPatch({patch, std::move(target)}, files_, out, errors);
    *report = out.Text() + errors.Text();
    return status;
  }

  ScratchDir dir_;
  PosixFileSystem files_;
  char home_[4096];
};

TEST_F(KitPropertyTest, MakeCheckApplyAndReverseAgreeOnRandomPairs) {
  std::mt19937 random(kSeed);
  int withRecords = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair) + " of seed " + std::to_string(kSeed));
    const auto [original, modified] = RandomPair(random);
    WriteFile("ORIGINAL", original);
    WriteFile("MODIFIED", modified);
    WriteFile("T.BIN", original);

    StringOutput patch;
    StringOutput errors;
    ASSERT_EQ(MakePatch({"ORIGINAL", "MODIFIED", std::nullopt, "T.BIN"}, files_, patch, errors), 0)
        << errors.Text();
    WriteFile("p.hxp", patch.Text());
    const bool hasRecords = original != modified;
    withRecords += hasRecords;

    std::string report;
    ASSERT_EQ(Check("p.hxp", std::nullopt, &report), 0) << report;
    ASSERT_EQ(Apply("p.hxp"), 0);
    ASSERT_EQ(ReadFile("T.BIN"), modified);
    ASSERT_EQ(Check("p.hxp", std::nullopt, &report), hasRecords ? 1 : 0) << report;

    StringOutput undo;
    ASSERT_EQ(ReversePatch({"p.hxp"}, files_, undo, errors), 0) << errors.Text();
    WriteFile("undo.hxp", undo.Text());
    ASSERT_EQ(Apply("undo.hxp"), 0);
    ASSERT_EQ(ReadFile("T.BIN"), original);

    if (hasRecords) {
      WriteFile("OTHER", Unrelated(original, modified));
      ASSERT_EQ(Check("p.hxp", "OTHER", &report), 2) << report;
      ASSERT_NE(report.find(": mismatch: expected "), std::string::npos) << report;
    }
  }
  std::cout << kPairs << " random pairs checked, " << withRecords << " with records\n";
}

}  // namespace
}  // namespace hexmend::kit
