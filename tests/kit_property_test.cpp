// Properties of make, check and reverse over thousands of random file pairs,
// with the patches applied by the real run. The seed is fixed; a failure
// names the pair's number and seed so it can be made again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "app/run_patch.h"
#include "kit/commands/check_patch.h"
#include "kit/commands/make_patch.h"
#include "kit/commands/relocate_patch.h"
#include "kit/commands/reverse_patch.h"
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

// What may stand at the working copy's name, or happen to its directory,
// that hexmend stops on before it makes its copy.
enum class Layout { None, UnwritableDirectory, Link, Directory, LockedCopy, Count };

constexpr const char* kWorkingCopy = "(hexme).$1$";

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
    console.OnFatalStop([&] { files_.EndAbnormally(); });
    try {
      const int status = RunPatch(console, CommandLine({patch}), files_);
      EXPECT_EQ(files_.OpenCount(), 0);
      return status;
    } catch (const testing::FatalStop& stop) {
      return stop.status;
    }
  }
  int Check(const std::string& patch, std::optional<std::string> target, std::string* report) {
    StringOutput out;
    StringOutput errors;
    const int status = ExitStatusOf(CheckPatch({patch, std::move(target)}, files_, out, errors));
    *report = out.Text() + errors.Text();
    EXPECT_EQ(files_.OpenCount(), 0);
    return status;
  }

  void Arrange(Layout layout) {
    switch (layout) {
      case Layout::UnwritableDirectory: files_.SetDirectoryWritable(false); break;
      case Layout::Link: files_.AddNode(kWorkingCopy, FileKind::SymbolicLink); break;
      case Layout::Directory: files_.AddNode(kWorkingCopy, FileKind::Directory); break;
      case Layout::LockedCopy:
        files_.AddFile(kWorkingCopy, "");
        files_.LockElsewhere(kWorkingCopy);
        break;
      case Layout::None:
      case Layout::Count: break;
    }
  }
  void Clear() {
    files_.SetDirectoryWritable(true);
    (void)files_.Remove(1, kWorkingCopy);
  }

  // Check's verdict and reason are hexmend's outcome and exit status.
  void ExpectCheckToForetellTheRun(const std::string& patch) {
    const std::string before = Read("T.BIN");
    std::string report;
    const int verdict = Check(patch, std::nullopt, &report);
    const int run = Apply(patch);
    EXPECT_EQ(Read("T.BIN"), before);
    ASSERT_EQ(verdict, 2) << report;
    char stop[64];
    std::snprintf(stop, sizeof stop, "hexmend would stop: Runtime error %03d (", run);
    EXPECT_NE(report.find(stop), std::string::npos) << report << "the run: " << run;
    EXPECT_TRUE(report.ends_with(")\nverdict: would be refused\n")) << report;
  }

  testing::MemoryFileSystem files_;
};

TEST_F(KitPropertyTest, MakeCheckApplyAndReverseAgreeOnRandomPairs) {
  std::mt19937 random(kSeed);
  int withRecords = 0;
  int layouts = 0;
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

    const auto layout = static_cast<Layout>(random() % static_cast<unsigned>(Layout::Count));
    if (layout != Layout::None) {
      SCOPED_TRACE("layout " + std::to_string(static_cast<int>(layout)));
      Arrange(layout);
      ExpectCheckToForetellTheRun("p.hxp");
      Clear();
      ++layouts;
    }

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
  std::cout << kPairs << " random pairs checked, " << withRecords << " with records, " << layouts
            << " in a layout hexmend stops on\n";
}

// A patch's records as make writes them: offset, old bytes, new bytes.
struct ReadRecord {
  std::size_t at;
  std::string before;
  std::string after;
};

std::string BytesOfList(const std::string& list) {
  std::string bytes;
  for (std::size_t at = 0; at + 1 < list.size(); at += 3)
    bytes += static_cast<char>(std::stoul(list.substr(at, 2), nullptr, 16));
  return bytes;
}

std::vector<ReadRecord> RecordsOf(const std::string& patch) {
  std::vector<ReadRecord> records;
  const auto lineAfter = [&](std::size_t from, const char* key) {
    const std::size_t start = patch.find(key, from) + 5;
    return patch.substr(start, patch.find('\r', start) - start);
  };
  for (std::size_t ofs = patch.find("OFS: "); ofs != std::string::npos;
       ofs = patch.find("OFS: ", ofs + 1)) {
    records.push_back({std::stoul(lineAfter(ofs, "OFS: "), nullptr, 16),
                       BytesOfList(lineAfter(ofs, "OLD: ")), BytesOfList(lineAfter(ofs, "NEW: "))});
  }
  return records;
}

// A pair with changes near the ends of make's blocks of 256 KiB, whose context
// before them lies in the block before.
std::pair<std::string, std::string> PairAcrossBlocks(std::mt19937& random) {
  constexpr std::size_t kBlock = 256 * 1024;
  std::string original(2 * kBlock + 100, '\0');
  for (char& byte : original) byte = static_cast<char>(random());
  std::string modified = original;
  for (const std::size_t edge : {kBlock, 2 * kBlock}) {
    for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i) {
      const std::size_t at = edge - 8 + random() % 60;
      modified[at] = static_cast<char>(modified[at] ^ static_cast<char>(1 + random() % 255));
    }
  }
  return {original, modified};
}

// With context, each changed byte's record carries the bytes around it: every
// byte within the context of a change stands in a record, and any other
// equal byte only in a short gap joined between two such stretches. The
// patch applies, and applied, is found so.
TEST_F(KitPropertyTest, MakeWithContextCoversEachChangesNeighboursAndApplies) {
  std::mt19937 random(kSeed + 2);
  constexpr int kContextPairs = 400;
  int records = 0;
  for (int pair = 0; pair < kContextPairs; ++pair) {
    SCOPED_TRACE("context pair " + std::to_string(pair) + " of seed " + std::to_string(kSeed + 2));
    const auto [original, modified] = pair % 8 == 0 ? PairAcrossBlocks(random) : RandomPair(random);
    const std::size_t context = random() % 41;
    Write("ORIGINAL", original);
    Write("MODIFIED", modified);
    Write("T.BIN", original);
    // Sealed, half of them: the sums are made as the context is read again.
    MakeRequest request{"ORIGINAL", "MODIFIED", std::nullopt, "T.BIN", (pair / 8) % 2 == 1};
    request.context = context;
    StringOutput patch;
    StringOutput errors;
    ASSERT_EQ(MakePatch(request, files_, patch, errors), KitStatus::Done) << errors.Text();
    ASSERT_EQ(files_.OpenCount(), 0);

    std::vector<bool> covered(original.size());
    std::size_t next = 0;
    for (const ReadRecord& record : RecordsOf(patch.Text())) {
      ASSERT_GE(record.at, next) << "records out of order or overlapping";
      ASSERT_EQ(record.before, original.substr(record.at, record.before.size()));
      ASSERT_EQ(record.after, modified.substr(record.at, record.after.size()));
      for (std::size_t at = record.at; at < record.at + record.before.size(); ++at)
        covered[at] = true;
      next = record.at + record.before.size();
      ++records;
    }
    std::vector<bool> near(original.size());
    for (std::size_t at = 0; at < original.size(); ++at) {
      if (original[at] == modified[at]) continue;
      for (std::size_t k = at - std::min(at, context); k <= at + context && k < near.size(); ++k)
        near[k] = true;
    }
    for (std::size_t at = 0; at < original.size();) {
      ASSERT_TRUE(covered[at] || !near[at]) << "byte " << at << " is left out";
      if (!covered[at] || near[at]) {
        ++at;
        continue;
      }
      const std::size_t from = at;
      while (at < original.size() && covered[at] && !near[at]) ++at;
      ASSERT_TRUE(from > 0 && near[from - 1] && at < near.size() && near[at] && at - from <= 4)
          << "bytes " << from << " to " << at << " are in a record for no change";
    }

    Write("p.hxp", patch.Text());
    std::string report;
    ASSERT_EQ(Check("p.hxp", std::nullopt, &report), 0) << report;
    ASSERT_EQ(report.find(": warning: "), std::string::npos) << report;
    ASSERT_EQ(Apply("p.hxp"), 0);
    ASSERT_EQ(Read("T.BIN"), modified);
    ASSERT_EQ(Check("p.hxp", std::nullopt, &report), original != modified ? 1 : 0) << report;
    ASSERT_EQ(report.find("chained"), std::string::npos) << report;

    StringOutput undo;
    ASSERT_EQ(ReversePatch({"p.hxp"}, files_, undo, errors), KitStatus::Done) << errors.Text();
    Write("undo.hxp", undo.Text());
    ASSERT_EQ(Apply("undo.hxp"), 0);
    ASSERT_EQ(Read("T.BIN"), original);
  }
  std::cout << kContextPairs << " random pairs made with context, " << records << " records\n";
}

// A sealed patch on its own file, on one byte off it and on another size:
// hexmend says "Wrong contents" exactly where check says the before-sum
// differs and the size is right, and applies it exactly where check says it
// applies.
TEST_F(KitPropertyTest, HexmendRefusesASealedPatchExactlyWhereCheckSaysTheSumDiffers) {
  std::mt19937 random(kSeed + 1);
  constexpr int kSealedPairs = 300;
  int refused = 0;
  for (int pair = 0; pair < kSealedPairs; ++pair) {
    SCOPED_TRACE("sealed pair " + std::to_string(pair));
    const auto [original, modified] = RandomPair(random);
    Write("ORIGINAL", original);
    Write("MODIFIED", modified);
    StringOutput patch;
    StringOutput errors;
    ASSERT_EQ(
        MakePatch({"ORIGINAL", "MODIFIED", std::nullopt, "T.BIN", true}, files_, patch, errors),
        KitStatus::Done)
        << errors.Text();
    Write("p.hxp", patch.Text());
    std::string target = original;
    switch (random() % 3) {
      case 0: break;
      case 1:
        if (!target.empty())
          target[random() % target.size()] ^= static_cast<char>(1 + random() % 255);
        break;
      default: target += 'x'; break;
    }
    Write("T.BIN", target);
    std::string report;
    const int verdict = Check("p.hxp", std::nullopt, &report);
    RecordingConsole console("y");
    const int status = RunPatch(console, CommandLine({"p.hxp"}), files_);
    const bool wrongContents = console.Output().ends_with("Wrong contents of T.BIN!!!\n");
    const bool sizeRight = target.size() == original.size();
    EXPECT_EQ(wrongContents,
              sizeRight && report.find("sha256 before: differs") != std::string::npos)
        << report << console.Output();
    EXPECT_EQ(status == 0, verdict == 0) << report << console.Output();
    EXPECT_EQ(Read("T.BIN"), status == 0 ? modified : target);
    EXPECT_EQ(files_.OpenCount(), 0);
    refused += wrongContents;
  }
  std::cout << kSealedPairs << " random pairs checked sealed, " << refused
            << " refused for their contents\n";
}

// A version of a file with random insertions and removals, and where each
// byte of the file went in it (-1: removed).
struct Edited {
  std::string bytes;
  std::vector<std::int64_t> map;
};

Edited RandomEdits(const std::string& original, std::mt19937& random) {
  std::string bytes = original;
  std::vector<std::int64_t> at(original.size());
  std::iota(at.begin(), at.end(), 0);
  for (int edit = 0, edits = 1 + static_cast<int>(random() % 4); edit < edits; ++edit) {
    const std::size_t where = random() % (bytes.size() + 1);
    const std::size_t length = 1 + random() % 2000;
    if (random() % 2 == 0) {
      std::string block(length, '\0');
      for (char& byte : block) byte = static_cast<char>(random());
      bytes.insert(where, block);
      for (std::int64_t& position : at) {
        if (position >= static_cast<std::int64_t>(where))
          position += static_cast<std::int64_t>(length);
      }
    } else {
      const std::size_t removed = std::min(length, bytes.size() - where);
      bytes.erase(where, removed);
      for (std::int64_t& position : at) {
        if (position < static_cast<std::int64_t>(where)) continue;
        position = position < static_cast<std::int64_t>(where + removed)
                       ? -1
                       : position - static_cast<std::int64_t>(removed);
      }
    }
  }
  return {bytes, at};
}

// Relocated into a version of the file with bytes inserted and removed, a
// patch either gives exactly the moved edit there, or is refused.
TEST_F(KitPropertyTest, RelocateGivesTheMovedEditOrRefuses) {
  std::mt19937 random(kSeed + 1);
  int relocated = 0;
  int refused = 0;
  constexpr int kFiles = 400;
  for (int trial = 0; trial < kFiles; ++trial) {
    SCOPED_TRACE("file " + std::to_string(trial) + " of seed " + std::to_string(kSeed + 1));
    auto [original, modified] = RandomPair(random);
    if (original == modified || original.size() < 64) continue;
    Write("ORIGINAL", original);
    Write("MODIFIED", modified);
    StringOutput patch;
    StringOutput errors;
    ASSERT_EQ(MakePatch({"ORIGINAL", "MODIFIED", std::nullopt, "T.BIN"}, files_, patch, errors),
              KitStatus::Done);
    Write("p.hxp", patch.Text());
    const Edited edited = RandomEdits(original, random);
    Write("T.BIN", edited.bytes);

    RelocateRequest request;
    request.patch = "p.hxp";
    request.target = "T.BIN";
    if (trial % 3 == 0) request.original = "ORIGINAL";
    StringOutput moved;
    StringOutput report;
    bool wrote = false;
    const KitStatus status = RelocatePatch(request, files_, moved, report, wrote);
    ASSERT_EQ(files_.OpenCount(), 0);
    if (status == KitStatus::RecordRefused) {
      ++refused;
      continue;
    }
    ASSERT_EQ(status, KitStatus::Done) << report.Text();
    ++relocated;
    // Every byte the records change takes its modified value where it went.
    std::string expected = edited.bytes;
    for (std::size_t at = 0; at < original.size(); ++at) {
      if (original[at] == modified[at]) continue;
      ASSERT_GE(edited.map[at], 0) << "a record whose bytes were removed was placed\n"
                                   << report.Text();
      expected[static_cast<std::size_t>(edited.map[at])] = modified[at];
    }
    Write("moved.hxp", moved.Text());
    ASSERT_EQ(Apply("moved.hxp"), 0) << report.Text();
    ASSERT_TRUE(Read("T.BIN") == expected) << report.Text();
  }
  std::cout << relocated + refused << " random edits relocated: " << relocated << " applied, "
            << refused << " refused\n";
  EXPECT_GT(relocated, 0);
  EXPECT_GT(refused, 0);
}

struct ProgramRun {
  int exitStatus = -1;
  std::string output;
};

// A built program run in the current directory with "y" as its input, as
// the user nobody where `asNobody` is set.
ProgramRun RunProgram(const char* program, const std::vector<std::string>& arguments,
                      bool asNobody) {
  int output[2];
  if (::pipe(output) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    int answer[2];
    if (::pipe(answer) != 0 || ::write(answer[1], "y", 1) != 1) ::_exit(126);
    ::close(answer[1]);
    ::dup2(answer[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    ::close(output[0]);
    if (asNobody) testing::BecomeNobody();
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  ::close(output[1]);
  ProgramRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
    run.output.append(buffer, static_cast<std::size_t>(n));
  ::close(output[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The last line of a text, without its line end.
std::string LastLine(const std::string& text) {
  const std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  return trimmed.substr(trimmed.find_last_of('\n') + 1);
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

// Sets or clears the file's immutable flag; false where the file system or
// the process may not.
bool SetImmutable(const char* name, bool on) {
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// A child that holds an exclusive lock on the file until it is killed.
pid_t HoldLock(const char* name) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(name, O_RDONLY);
    ::flock(fd, LOCK_EX);
    ::pause();
    ::_exit(0);
  }
  ::usleep(100000);
  return child;
}

// Wherever hexmend refuses a target or stops before its copy (a target it
// cannot update or that is its working copy; a directory that takes no new
// name, a link, a directory, another run's locked copy or the patch file at
// the copy's name), check says it would be refused, with hexmend's refusal
// and its cause or the runtime error hexmend exits with.
TEST_F(KitAgreementTest, CheckForetellsEveryRefusalAndStopOfTheRun) {
  const std::string program = ReadFile("/bin/sleep");
  pid_t holder = -1;
  bool arranged = true;  // false where this system cannot make the case
  const struct {
    const char* name;
    std::function<void()> arrange;
    bool asNobody;
    const char* cause;  // of "File T.BIN not found!!!", or none for a stop
    const char* patch = "p.hxp";
  } cases[] = {
      {"not there", [] { ::unlink("T.BIN"); }, false, "no such file"},
      {"read-only for its user", [] { ::chmod("T.BIN", 0444); }, true, "read-only"},
      {"another user's", [&] { arranged = ::geteuid() == 0; }, true, "permission denied"},
      {"on a read-only mount",
       [&] {
         arranged =
             ::mount("T.BIN", "T.BIN", nullptr, MS_BIND, nullptr) == 0 &&
             ::mount(nullptr, "T.BIN", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
       },
       false, "read-only"},
      {"immutable", [&] { arranged = SetImmutable("T.BIN", true); }, false, "read-only"},
      {"a running program", [] {}, false, "the file is busy: a running program"},
      {"locked by another program", [&] { holder = HoldLock("T.BIN"); }, false,
       "locked by another program"},
      {"the working copy's name", [] { ::link("T.BIN", kWorkingCopy); }, false,
       "the working copy itself"},
      {"a directory that takes no new name",
       [] {
         ::chmod("T.BIN", 0666);
         ::chmod(".", 0555);
       },
       true, nullptr},
      {"a symbolic link at the copy's name", [] { ::symlink("elsewhere", kWorkingCopy); }, false,
       nullptr},
      {"a directory at the copy's name", [] { ::mkdir(kWorkingCopy, 0755); }, false, nullptr},
      {"another run's copy",
       [&] {
         WriteFile(kWorkingCopy, "");
         holder = HoldLock(kWorkingCopy);
       },
       false, nullptr},
      {"the patch file as the copy", [] { WriteFile(kWorkingCopy, ReadFile("p.hxp")); }, false,
       nullptr, kWorkingCopy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(".", 0777);
    for (const char* name : {"T.BIN", kWorkingCopy}) {
      ::unlink(name);
      ::rmdir(name);
    }
    WriteFile("T.BIN", program);
    ::chmod("T.BIN", 0755);
    WriteFile("p.hxp", "HEXMEND\r\nd\r\nT.BIN\r\n" + std::to_string(program.size()) + "\r\n");
    arranged = true;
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
    ProgramRun check;
    ProgramRun run;
    if (arranged) {
      check = RunProgram(HEXMEND_KIT_BINARY, {"check", c.patch}, c.asNobody);
      run = RunProgram(HEXMEND_BINARY, {c.patch}, c.asNobody);
    }
    for (pid_t* child : {&running, &holder}) {
      if (*child <= 0) continue;
      ::kill(*child, SIGKILL);
      ::waitpid(*child, nullptr, 0);
      *child = -1;
    }
    ::umount2("T.BIN", MNT_DETACH);
    (void)SetImmutable("T.BIN", false);
    if (!arranged || check.exitStatus == 77 || run.exitStatus == 77) continue;  // not here
    EXPECT_EQ(check.exitStatus, 2) << check.output;
    if (std::string(c.name) != "not there") {
      EXPECT_EQ(ReadFile("T.BIN"), program);
    }
    EXPECT_TRUE(check.output.ends_with("\nverdict: would be refused\n")) << check.output;
    const std::string reason = LastLine(check.output.substr(0, check.output.rfind("verdict:")));
    if (c.cause != nullptr) {
      EXPECT_EQ(run.exitStatus, 1) << run.output;
      EXPECT_EQ(reason, "hexmend would stop: " + LastLine(run.output) + " (" + c.cause + ")");
    } else {
      char stop[64];
      std::snprintf(stop, sizeof stop, "hexmend would stop: Runtime error %03d (", run.exitStatus);
      EXPECT_TRUE(reason.starts_with(stop)) << reason << "\nthe run:\n" << run.output;
      EXPECT_NE(run.exitStatus, 0) << run.output;
    }
  }
  ::chmod(".", 0777);
}

}  // namespace
}  // namespace hexmend::kit
