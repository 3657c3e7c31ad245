// Properties of make, check and reverse over thousands of random file pairs,
// with the patches applied by the real run. The seed is fixed; a failure
// names the pair's number and seed so it can be made again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/run_patch.h"
#include "kit/check_patch.h"
#include "kit/make_patch.h"
#include "kit/reverse_patch.h"
#include "tests/memory_file_system.h"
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

// A record after the patch's own that changes again what its first record
// wrote: the patch then chains, and applied, it is still already applied.
std::string Chained(const std::string& patch, std::mt19937& random) {
  const std::size_t ofs = patch.find("OFS: ");
  if (ofs == std::string::npos) return patch;
  const std::size_t newLine = patch.find("NEW: ", ofs);
  const std::string offset = patch.substr(ofs + 5, patch.find('\r', ofs) - ofs - 5);
  const std::string newBytes = patch.substr(newLine + 5, 2);
  char again[3];
  std::snprintf(again, sizeof again, "%02X", static_cast<unsigned>(random() % 256));
  return patch + "OFS: " + offset + "\r\nOLD: " + newBytes + "\r\nNEW: " + again + "\r\n";
}

// The patch with one old byte changed, so that it no longer matches.
std::string WithWrongOldByte(const std::string& patch) {
  std::string wrong = patch;
  const std::size_t old = wrong.find("OLD: ");
  if (old == std::string::npos) return wrong;
  char& digit = wrong[old + 5];
  digit = digit == '0' ? '1' : '0';
  return wrong;
}

// The pairs live in the in-memory file system, which also proves that every
// command closes every file it opened, on every path.
class KitPropertyTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& bytes) { files_.AddFile(name, bytes); }
  std::string Read(const std::string& name) const { return files_.Contents(name).value_or(""); }

  // What hexmend does with a patch that check gave `verdict`: applied only
  // when it applies, and otherwise the target left as it was.
  void ExpectTheRunAgrees(int verdict, const std::string& patch) {
    const std::string before = Read("T.BIN");
    const int status = Apply(patch);
    if (verdict == 0) {
      EXPECT_EQ(status, 0);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(Read("T.BIN"), before);
    }
  }
  int Apply(const std::string& patch) {
    RecordingConsole console("y");
    const int status = RunPatch(console, CommandLine({patch}), files_);
    EXPECT_EQ(files_.OpenCount(), 0);
    return status;
  }
  int Check(const std::string& patch, std::optional<std::string> target, std::string* report) {
    StringOutput out;
    StringOutput errors;
    const int status = ExitStatusOf(CheckPatch({patch, std::move(target)}, files_, out, errors));
    *report = out.Text() + errors.Text();
    EXPECT_EQ(files_.OpenCount(), 0);
    return status;
  }

  testing::MemoryFileSystem files_;
};

TEST_F(KitPropertyTest, MakeCheckApplyAndReverseAgreeOnRandomPairs) {
  std::mt19937 random(kSeed);
  int withRecords = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair) + " of seed " + std::to_string(kSeed));
    const auto [original, modified] = RandomPair(random);
    Write("ORIGINAL", original);
    Write("MODIFIED", modified);
    Write("T.BIN", original);

    StringOutput patch;
    StringOutput errors;
    ASSERT_EQ(MakePatch({"ORIGINAL", "MODIFIED", std::nullopt, "T.BIN"}, files_, patch, errors),
              KitStatus::Done)
        << errors.Text();
    ASSERT_EQ(files_.OpenCount(), 0);
    Write("p.hxp", patch.Text());
    const bool hasRecords = original != modified;
    withRecords += hasRecords;

    std::string report;
    ASSERT_EQ(Check("p.hxp", std::nullopt, &report), 0) << report;
    ASSERT_EQ(Apply("p.hxp"), 0);
    ASSERT_EQ(Read("T.BIN"), modified);
    ASSERT_EQ(Check("p.hxp", std::nullopt, &report), hasRecords ? 1 : 0) << report;

    StringOutput undo;
    ASSERT_EQ(ReversePatch({"p.hxp"}, files_, undo, errors), KitStatus::Done) << errors.Text();
    ASSERT_EQ(files_.OpenCount(), 0);
    Write("undo.hxp", undo.Text());
    ASSERT_EQ(Apply("undo.hxp"), 0);
    ASSERT_EQ(Read("T.BIN"), original);

    if (hasRecords) {
      Write("OTHER", Unrelated(original, modified));
      ASSERT_EQ(Check("p.hxp", "OTHER", &report), 2) << report;
      ASSERT_NE(report.find(": mismatch: expected "), std::string::npos) << report;

      Write("chain.hxp", Chained(patch.Text(), random));
      ASSERT_EQ(Check("chain.hxp", std::nullopt, &report), 0) << report;
      ASSERT_EQ(Apply("chain.hxp"), 0);
      ASSERT_EQ(Check("chain.hxp", std::nullopt, &report), 1) << report;

      Write("T.BIN", original);
      Write("wrong.hxp", WithWrongOldByte(patch.Text()));
      const int verdict = Check("wrong.hxp", std::nullopt, &report);
      ASSERT_TRUE(verdict == 2 || verdict == 1) << report;
      ExpectTheRunAgrees(verdict, "wrong.hxp");
    }
  }
  std::cout << kPairs << " random pairs checked, " << withRecords << " with records\n";
}

// The exit status of a built program run in the current directory with "y"
// as its input, as the user nobody where `asNobody` is set.
int RunProgram(const char* program, const std::vector<std::string>& arguments, bool asNobody) {
  const pid_t child = ::fork();
  if (child == 0) {
    WriteFile(".answer", "y");
    const int in = ::open(".answer", O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    if (asNobody) testing::BecomeNobody();
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The built programs on real files, in a scratch directory, under a limit of
// 256 descriptors that a leak would soon reach.
class KitAgreementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(home_, sizeof home_), nullptr);
    ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit_), 0);
    rlimit tight = limit_;
    tight.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  }
  void TearDown() override {
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit_), 0);
    ASSERT_EQ(::chdir(home_), 0);
  }

  ScratchDir dir_;
  char home_[4096];
  rlimit limit_{};
};

// Where hexmend refuses a target it cannot update or that is its working copy,
// check says it would be refused.
TEST_F(KitAgreementTest, CheckRefusesEveryTargetTheRunRefuses) {
  const std::string program = ReadFile("/bin/sleep");
  const struct {
    const char* name;
    std::function<void()> arrange;
    bool asNobody;
  } cases[] = {
      {"read-only for its user", [] { ::chmod("T.BIN", 0444); }, true},
      {"the working copy's name", [] { ::link("T.BIN", "(hexme).$1$"); }, false},
      {"a running program", [] {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"T.BIN", "(hexme).$1$"}) ::unlink(name);
    WriteFile("T.BIN", program);
    ::chmod("T.BIN", 0755);
    WriteFile("p.hxp", "HEXMEND\r\nd\r\nT.BIN\r\n" + std::to_string(program.size()) + "\r\n");
    c.arrange();
    pid_t running = -1;
    if (std::string(c.name) == "a running program") {
      running = ::fork();
      if (running == 0) {
        ::execl("./T.BIN", "T.BIN", "30", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::usleep(100000);
    }
    const int verdict = RunProgram(HEXMEND_KIT_BINARY, {"check", "p.hxp"}, c.asNobody);
    const int run = RunProgram(HEXMEND_BINARY, {"p.hxp"}, c.asNobody);
    if (running > 0) {
      ::kill(running, SIGKILL);
      ::waitpid(running, nullptr, 0);
    }
    if (verdict == 77 || run == 77) continue;  // no user nobody here
    EXPECT_EQ(verdict, 2);
    EXPECT_EQ(run, 1);
    EXPECT_EQ(ReadFile("T.BIN"), program);
  }
}

}  // namespace
}  // namespace hexmend::kit
