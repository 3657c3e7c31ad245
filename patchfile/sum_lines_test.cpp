#include "patchfile/sum_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/memory_file_system.h"

namespace hexmend {
namespace {

using testing::MemoryFileSystem;

const std::string kSum(64, 'a');

struct SumCase {
  const char* name;
  std::string text;  // from line 5 on
  bool sealed;
  std::uint64_t records;
  int lookalike;
};

// The rule every reader of the patch shares: what seals and what only looks
// like it, and where the reader is left.
TEST(SumLinesTest, BlanksAndCaseSealButAnyOtherTextIsAComment) {
  const std::string before = "#sha256 before: " + kSum + "\r\n";
  const std::string after = "#sha256 after: " + kSum + "\r\n";
  const std::string rest = "OFS: 0\r\n";
  const std::vector<SumCase> cases = {
      {"written form", before + after + "#records: 2\r\n" + rest, true, 2, 0},
      {"blanks and case",
       "# \tSHA256 \t BEFORE \t: \t" + std::string(64, 'A') + " \t\r\n#sha256   after:" + kSum +
           "\r\n#RECORDS :7 \r\n" + rest,
       true, 7, 0},
      {"leading zeros", before + after + "#records: 0012\r\n", true, 12, 0},
      {"largest count", before + after + "#records: 18446744073709551615", true,
       18446744073709551615u, 0},
      {"CR ends, Ctrl-Z ends the text", before + "#sha256 after: " + kSum + "\r#records: 1\x1A",
       true, 1, 0},
      {"no blank inside the key", "#sha256before: " + kSum + "\r\n" + after + "#records: 2\r\n",
       false, 0, 5},
      {"a record line in place of line 5", rest + after + "#records: 2\r\n", false, 0, 6},
      {"63 digits", before + "#sha256 after: " + kSum.substr(1) + "\r\n#records: 2\r\n", false, 0,
       5},
      {"a count past 64 bits", before + after + "#records: 18446744073709551616\r\n", false, 0, 5},
      {"no count", before + after + "#records:\r\n", false, 0, 5},
      {"a LF inside", before + after + "#records: 2\n\r\n", false, 0, 5},
      {"longer than a line is kept",
       "#sha256 before: " + kSum + std::string(200, ' ') + "\r\n" + after + "#records: 2\r\n",
       false, 0, 5},
      {"lines 5 and 6 only", before + after + rest, false, 0, 5},
      {"comments naming the words, the second first",
       "# Fixes the records\r\n#SHA256 is checked elsewhere\r\n", false, 0, 6},
      {"no lookalike", "#Renaming the world\r\n" + rest, false, 0, 0},
  };
  for (const SumCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem files;
    files.AddFile("patch", c.text);
    LineReader reader(files);
    ASSERT_EQ(reader.Open("patch"), kIoOk);
    std::optional<PatchSums> sums;
    SumLinePositions at{};
    int lookalike = -1;
    ASSERT_EQ(ReadSumLines(reader, sums, &at, &lookalike), kIoOk);
    EXPECT_EQ(sums.has_value(), c.sealed);
    EXPECT_EQ(lookalike, c.lookalike);
    // Unsealed, the reader stays at line 5; sealed, it goes on at line 8.
    ShortText next;
    ASSERT_EQ(reader.ReadLine(next), kIoOk);
    const std::size_t line6 = c.text.find("\r\n") + 2;
    if (!c.sealed) {
      EXPECT_EQ(next.View(), c.text.substr(0, std::min<std::size_t>(line6 - 2, 255)));
      continue;
    }
    EXPECT_EQ(next.View(), c.text.ends_with(rest) ? "OFS: 0" : "");
    EXPECT_EQ(sums->records, c.records);
    EXPECT_EQ(sums->before[0], 0xAA);
    EXPECT_EQ(at[0], 0u);
    EXPECT_EQ(at[1], line6);
  }
}

}  // namespace
}  // namespace hexmend
