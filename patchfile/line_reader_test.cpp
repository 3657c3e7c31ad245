/*
 * Runs small patch texts through a LineReader over an in-memory file and compares the lines that
 * come out. ReadAllLines does the common work: it calls AtEnd and ReadLine in turn until the end
 * and then reads once more, so the tests that use it cover a read past the end as well. The last
 * test drives the reader itself, to go past the end several times.
 */
#include "patchfile/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/memory_file_system.h"

namespace hexmend {
namespace {

using testing::MemoryFileSystem;

// Every line the reader gives until AtEnd, and then one more read past it.
std::vector<std::string> ReadAllLines(const std::string& bytes, std::string* pastEnd = nullptr) {
  MemoryFileSystem files;
  files.AddFile("patch", bytes);
  LineReader reader(files);
  EXPECT_EQ(reader.Open("patch"), kIoOk);
  std::vector<std::string> lines;
  ShortText line;
  for (;;) {
    bool atEnd = false;
    EXPECT_EQ(reader.AtEnd(atEnd), kIoOk);
    if (atEnd) break;
    EXPECT_EQ(reader.ReadLine(line), kIoOk);
    lines.emplace_back(line.View());
  }
  // Where the text is empty or starts with Ctrl-Z, this is the first read of all, and it must
  // still succeed.
  EXPECT_EQ(reader.ReadLine(line), kIoOk);
  if (pastEnd != nullptr) *pastEnd = std::string(line.View());
  EXPECT_EQ(reader.Close(), kIoOk);
  return lines;
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(LineReaderTest, FollowsDosTextRules) {
  // A literal is split after \x1A where a hexadecimal digit follows, since the escape would take
  // that digit in too. The NUL case gives its lengths, because a string made from a bare literal
  // would end at the NUL.
  const std::vector<LineCase> cases = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"CR alone", "one\rtwo\r", {"one", "two"}},
      {"no final line end", "one\r\ntwo", {"one", "two"}},
      {"LF alone is a character", "one\ntwo\n", {"one\ntwo\n"}},
      {"LF CR", "one\n\rtwo", {"one\n", "two"}},
      {"CR CR LF leaves an empty line", "one\r\r\ntwo", {"one", "", "two"}},
      {"empty lines", "\r\n\r\nx", {"", "", "x"}},
      {"Ctrl-Z mid-line ends the text",
       std::string("ab\x1A"
                   "cd\r\nef\r\n"),
       {"ab"}},
      {"Ctrl-Z after CR", std::string("ab\r\x1A\nmore"), {"ab"}},
      {"Ctrl-Z first",
       std::string("\x1A"
                   "ab"),
       {}},
      {"empty file", "", {}},
      {"NUL is a character", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
  };
  for (const LineCase& c : cases) {
    // A value that no case can give, so an empty result proves that the read past the end cleared
    // the line.
    std::string pastEnd = "unset";
    EXPECT_EQ(ReadAllLines(c.bytes, &pastEnd), c.lines) << c.name;
    EXPECT_EQ(pastEnd, "") << c.name;
  }
}

TEST(LineReaderTest, CutsALongLineAtTwoHundredFiftyFive) {
  const std::string longLine(300, 'x');
  // The 45 characters over the limit are dropped with their line end; they must not come out as a
  // line of their own.
  const std::vector<std::string> lines = ReadAllLines(longLine + "\r\nnext\r\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(255, 'x'));
  EXPECT_EQ(lines[1], "next");
}

TEST(LineReaderTest, ReadsLinesAcrossItsReadAheadBuffer) {
  std::string bytes;
  std::vector<std::string> expected;
  // These lines come to 228,890 bytes, more than three times the reader's 64 KiB buffer, so it has
  // to refill while reading them.
  for (int i = 0; i < 20000; ++i) {
    expected.push_back("OFS: " + std::to_string(i));
    bytes += expected.back() + "\r\n";
  }
  EXPECT_EQ(ReadAllLines(bytes), expected);
}

TEST(LineReaderTest, ReadsEmptyLinesPastTheEndWithoutError) {
  MemoryFileSystem files;
  files.AddFile("patch", "only\r\n");
  LineReader reader(files);
  ASSERT_EQ(reader.Open("patch"), kIoOk);
  ShortText line;
  ASSERT_EQ(reader.ReadLine(line), kIoOk);
  EXPECT_EQ(line.View(), "only");
  for (int i = 0; i < 3; ++i) {
    // Filled anew before each read, so a read that left the line untouched would show.
    line = ShortText("stale");
    EXPECT_EQ(reader.ReadLine(line), kIoOk);
    EXPECT_EQ(line.View(), "");
  }
  EXPECT_EQ(reader.Close(), kIoOk);
}

}  // namespace
}  // namespace hexmend
