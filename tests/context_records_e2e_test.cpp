// Records made with context, relocated with no original: a C program of
// look-alike wrappers compiled into version A and into version B, where a
// function added first moves the rest. "return 0" at the start of two
// wrappers is 3 bytes a record, which no search can place alone; with 16
// bytes of context on each side the records find their wrappers in B, where
// the disassembly puts them, and their context goes with them; where that
// context changed in B, the original places them and B gives the context.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kit_process.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

constexpr int kWrappers = 24;
const std::vector<std::string> kEdited = {"wrap_7", "wrap_15"};

// `helpersLast`: the helpers follow the wrappers, and in B the function is
// added between them, so that each wrapper's jump to its helper changes.
std::string WrapperSource(bool changed, bool helpersLast = false) {
  std::ostringstream c;
  c << "#define KEEP __attribute__((noinline, used))\n";
  for (int h = 0; h < 3; ++h) c << "int helper_" << h << "(int x);\n";
  const auto helpers = [&] {
    for (int h = 0; h < 3; ++h)
      c << "KEEP int helper_" << h << "(int x) { return x > 100 ? x / " << h + 3 << " : x * "
        << h + 5 << " - 1; }\n";
  };
  const auto added = [&] {
    c << "KEEP int added_first(const char *s, int n) {\n"
         "  int sum = 0;\n"
         "  for (int i = 0; i < n && s[i]; ++i) sum = sum * 31 + s[i];\n"
         "  return sum % 1009;\n}\n";
  };
  if (changed && !helpersLast) added();
  if (!helpersLast) helpers();
  // Look-alikes that differ in a factor; the last one's changes in B.
  for (int i = 0; i < kWrappers; ++i) {
    const int factor = i + 3 + (changed && i == kWrappers - 1 ? 1 : 0);
    c << "KEEP int wrap_" << i << "(int x) { return helper_" << i % 3 << "(x * " << factor
      << " + 7); }\n";
  }
  if (changed && helpersLast) added();
  if (helpersLast) helpers();
  c << "int main(int argc, char **argv) {\n  int r = 0;\n";
  for (int i = 0; i < kWrappers; ++i) c << "  r += wrap_" << i << "(argc);\n";
  if (changed) c << "  r += added_first(argv[0], argc);\n";
  c << "  return r & 1;\n}\n";
  return c.str();
}

// Where the disassembly puts a function in the file, as its label says:
// "0000000000001310 <wrap_7> (File Offset: 0x1310):".
std::uint64_t FileOffsetOf(const std::string& build, const std::string& function) {
  if (std::system(("objdump -d -F " + build + " > " + build + ".s").c_str()) != 0) return 0;
  const std::string disassembly = ReadFile(build + ".s");
  const std::size_t at = disassembly.find("<" + function + "> (File Offset: 0x");
  if (at == std::string::npos) return 0;
  return std::stoull(disassembly.substr(at + function.size() + 19), nullptr, 16);
}

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

// The patch with line 4 and each OFS line rewritten: what a relocation that
// keeps every record whole writes.
std::string Moved(const std::string& patch, std::uint64_t size, std::int64_t move) {
  std::istringstream lines(patch);
  std::string moved;
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    line.pop_back();  // the CR
    ++number;
    if (number == 4) line = std::to_string(size);
    if (line.starts_with("OFS: "))
      line = "OFS: " +
             Hex(std::stoull(line.substr(5), nullptr, 16) + static_cast<std::uint64_t>(move));
    moved += line + "\r\n";
  }
  return moved;
}

// A and B built in `dir`, and A2: A with "return 0" at the start of each
// edited wrapper; where the disassembly puts them in A and in B.
struct Builds {
  std::string edited;
  std::vector<std::uint64_t> inA;
  std::vector<std::uint64_t> inB;
  std::uint64_t sizeB = 0;
};

bool CanBuild() {
  return std::system("cc --version >/dev/null 2>&1") == 0 &&
         std::system("objdump --version >/dev/null 2>&1") == 0;
}

void Build(const ScratchDir& dir, bool helpersLast, Builds& builds) {
  WriteFile(dir / "a.c", WrapperSource(false, helpersLast));
  WriteFile(dir / "b.c", WrapperSource(true, helpersLast));
  // In the source's order, so that the helpers follow the wrappers.
  const std::string cc = std::string("cc -O2 -fno-inline-small-functions -w ") +
                         (helpersLast ? "-fno-toplevel-reorder " : "") + "-o ";
  ASSERT_EQ(std::system((cc + dir / "A " + dir / "a.c").c_str()), 0);
  ASSERT_EQ(std::system((cc + dir / "B " + dir / "b.c").c_str()), 0);
  builds.edited = ReadFile(dir / "A");
  for (const std::string& function : kEdited) {
    builds.inA.push_back(FileOffsetOf(dir / "A", function));
    builds.inB.push_back(FileOffsetOf(dir / "B", function));
    ASSERT_GT(builds.inA.back(), 16u) << function;
    if (!helpersLast) {
      ASSERT_GT(builds.inB.back(), builds.inA.back()) << function;
    }
    builds.edited.replace(builds.inA.back(), 3, "\x31\xC0\xC3");
  }
  // One move for both: the function added moves every wrapper alike.
  ASSERT_EQ(builds.inB[1] - builds.inA[1], builds.inB[0] - builds.inA[0]);
  WriteFile(dir / "A2", builds.edited);
  builds.sizeB = ReadFile(dir / "B").size();
}

TEST(ContextRecordsTest, RecordsWithContextRelocateWithoutTheOriginalAndKeepIt) {
  if (!CanBuild()) GTEST_SKIP() << "no C compiler or objdump";
  ScratchDir dir;
  Builds builds;
  ASSERT_NO_FATAL_FAILURE(Build(dir, false, builds));
  const std::string& edited = builds.edited;
  const std::vector<std::uint64_t>& inA = builds.inA;
  const std::uint64_t sizeB = builds.sizeB;
  const auto move = static_cast<std::int64_t>(builds.inB[0] - inA[0]);

  ASSERT_EQ(RunKit(dir, {"make", "A", "A2", "-o", "plain.hxp"}).exitStatus, 0);
  const KitResult plain = RunKit(dir, {"relocate", "plain.hxp", "B", "-o", "plain-out.hxp"});
  EXPECT_EQ(plain.exitStatus, 1) << plain.err;
  std::string refused =
      "patch: plain.hxp\ntarget: B\nexpected size: " + std::to_string(edited.size()) +
      ", actual size: " + std::to_string(sizeB) + "\n";
  for (std::size_t r = 0; r < inA.size(); ++r) {
    refused += "line " + std::to_string(5 + 3 * r) + ": offset " + Hex(inA[r]) +
               ": refused: too short to search; --from ORIGINAL would give context\n";
  }
  EXPECT_EQ(plain.err,
            refused + "records: 2, in place: 0, moved: 0, refused: 2\nverdict: refused\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "plain-out.hxp"));

  // 16 bytes, the change's 3 and 16 more: a record of 25 and one of 10 a
  // wrapper, which move as one.
  ASSERT_EQ(RunKit(dir, {"make", "A", "A2", "--context", "16", "-o", "context.hxp"}).exitStatus, 0);
  const std::string withContext = ReadFile(dir / "context.hxp");
  const KitResult moved = RunKit(dir, {"relocate", "context.hxp", "B", "-o", "out.hxp"});
  EXPECT_EQ(moved.exitStatus, 0) << moved.err;
  EXPECT_TRUE(
      moved.err.ends_with("records: 4, in place: 0, moved: 4, refused: 0\nverdict: relocated\n"))
      << moved.err;
  EXPECT_EQ(ReadFile(dir / "out.hxp"), Moved(withContext, sizeB, move));
  const KitResult check = RunKit(dir, {"check", "out.hxp", "B"});
  EXPECT_EQ(check.exitStatus, 0) << check.out;
  EXPECT_TRUE(check.out.ends_with("verdict: applies\n")) << check.out;
}

// In B the helpers moved further than the wrappers: each wrapper's jump to
// its helper, within the records' context, changed. With the original the records are placed
// by their changed bytes, and the context that changed is taken from B,
// where the patch written proves it; "return 0" is never altered.
TEST(ContextRecordsTest, ContextThatChangedIsTakenFromTheTargetWithTheOriginal) {
  if (!CanBuild()) GTEST_SKIP() << "no C compiler or objdump";
  ScratchDir dir;
  Builds builds;
  ASSERT_NO_FATAL_FAILURE(Build(dir, true, builds));
  ASSERT_EQ(RunKit(dir, {"make", "A", "A2", "--context", "16", "-o", "context.hxp"}).exitStatus, 0);
  const KitResult alone = RunKit(dir, {"relocate", "context.hxp", "B", "-o", "alone.hxp"});
  EXPECT_EQ(alone.exitStatus, 1) << alone.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "alone.hxp"));

  const KitResult moved =
      RunKit(dir, {"relocate", "context.hxp", "B", "--from", "A", "-o", "out.hxp"});
  EXPECT_EQ(moved.exitStatus, 0) << moved.err;
  EXPECT_TRUE(
      moved.err.ends_with("records: 4, in place: 0, moved: 4, refused: 0\nverdict: relocated\n"))
      << moved.err;
  ASSERT_GT(builds.inB[0], builds.inA[0]);  // what main gained, before them
  const std::string firstLine = "line 5: offset " + Hex(builds.inA[0] - 16) + ": moved to " +
                                Hex(builds.inB[0] - 16) + " (0x" +
                                Hex(builds.inB[0] - builds.inA[0]) + " bytes later, ";
  EXPECT_NE(moved.err.find(firstLine), std::string::npos) << moved.err;
  EXPECT_NE(moved.err.find(" context bytes taken from TARGET)\n"), std::string::npos) << moved.err;
  // Every record's old bytes are B's, and its new bytes B's but for the
  // "return 0" at each wrapper's place in B.
  const std::string b = ReadFile(dir / "B");
  std::string patched = b;
  for (const std::uint64_t at : builds.inB) patched.replace(at, 3, "\x31\xC0\xC3");
  std::istringstream lines(ReadFile(dir / "out.hxp"));
  std::uint64_t at = 0;
  int records = 0;
  const auto bytesOf = [](const std::string& list) {
    std::istringstream hex(list);
    std::string bytes;
    for (unsigned value = 0; hex >> std::hex >> value;) bytes += static_cast<char>(value);
    return bytes;
  };
  for (std::string line; std::getline(lines, line);) {
    line.pop_back();  // the CR
    if (line.starts_with("OFS: ")) at = std::stoull(line.substr(5), nullptr, 16);
    if (line.starts_with("OLD: ")) {
      const std::string old = bytesOf(line.substr(5));
      EXPECT_EQ(old, b.substr(at, old.size())) << line;
    }
    if (line.starts_with("NEW: ")) {
      const std::string made = bytesOf(line.substr(5));
      EXPECT_EQ(made, patched.substr(at, made.size())) << line;
      ++records;
    }
  }
  EXPECT_EQ(records, 4);
  const KitResult check = RunKit(dir, {"check", "out.hxp", "B"});
  EXPECT_EQ(check.exitStatus, 0) << check.out;
  EXPECT_TRUE(check.out.ends_with("verdict: applies\n")) << check.out;

  // An original whose byte of context differs is not the patch's.
  std::string other = ReadFile(dir / "A");
  other[builds.inA[0] - 16] = static_cast<char>(other[builds.inA[0] - 16] ^ 0x40);
  WriteFile(dir / "A3", other);
  const KitResult wrong =
      RunKit(dir, {"relocate", "context.hxp", "B", "--from", "A3", "-o", "wrong.hxp"});
  EXPECT_EQ(wrong.exitStatus, 2) << wrong.err;
  EXPECT_NE(wrong.err.find("hexmend-kit: A3 is not the file context.hxp was made for: line 5: "
                           "offset " +
                           Hex(builds.inA[0] - 16) + ": mismatch: expected "),
            std::string::npos)
      << wrong.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "wrong.hxp"));
}

}  // namespace
}  // namespace hexmend::testing
