// Show's hunks held in a table: which rows a hunk shows and with which mark,
// where context joins or parts hunks, and what the header names. The rows'
// own text is RowText's: a row stands here as its mark and address.
#include "kit/show/hunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/memory_file_system.h"
#include "tests/string_output.h"

namespace hexmend::kit {
namespace {

// The last row starts at 00000050 and ends at 0000005F, where the expected headers stop however
// much context is asked for.
constexpr std::uint64_t kSize = 96;  // six rows

// The target's rows from a string.
class StringRows final : public RowProbe {
 public:
  explicit StringRows(std::string bytes) : bytes_(std::move(bytes)) {}
  // The whole row is filled on each call, so the caller never sees bytes left from another row. A
  // row beyond the string comes back as kPastEnd throughout, still with kIoOk, and the probe has
  // no failing path.
  IoStatus Get(std::uint64_t row, RowBytes& bytes) override {
    for (std::size_t i = 0; i < kRow; ++i) {
      const std::uint64_t at = row * kRow + i;
      // The cast goes through std::uint8_t because char may be signed: a byte of 0x80 or above
      // would otherwise be negative once widened.
      bytes[i] = at < bytes_.size() ? static_cast<std::uint8_t>(bytes_[at]) : kPastEnd;
    }
    return kIoOk;
  }

 private:
  std::string bytes_;
};

// Each byte equals its own offset, so Change and Unchanged can work out the old bytes from the
// offset alone, without being handed the target.
std::string Counting() {
  std::string bytes(kSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  return bytes;
}

// A record in short form. `before` and `after` must be of one length, as the test takes the
// record's count from `before` alone, and must fit the record's fixed arrays.
struct Given {
  std::uint32_t offset;
  std::vector<std::uint8_t> before;
  std::vector<std::uint8_t> after;
  std::string comment;  // as the header gives it: "#text"
};

// One byte at `offset` changed from the counting file's.
Given Change(std::uint32_t offset, std::string comment = {}) {
  // Flipping the top bit makes the new byte differ from the old one whatever the offset: 0x12
  // becomes 0x92. The old byte is right only for offsets below kSize, where the counting file has
  // a byte and the cast loses nothing.
  return {offset,
          {static_cast<std::uint8_t>(offset)},
          {static_cast<std::uint8_t>(offset ^ 0x80)},
          std::move(comment)};
}
// The counting file's bytes, left as they are.
Given Unchanged(std::uint32_t offset, std::uint8_t count) {
  // One vector serves as both old and new bytes, so the record covers bytes without changing any.
  // That is how the table gets records that may be named but must not open a hunk.
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(offset + i));
  return {offset, bytes, bytes, {}};
}

// A header in full, a row as its mark and address, a --stat line in full.
std::vector<std::string> Skeleton(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // A row has its mark in column 0, eight address digits in columns 1 to 8 and blanks in 9 and
    // 10. In a header and in a --stat line, with or without its '!', column 10 holds an address
    // digit, so those lines are kept whole.
    const bool row = line.size() > 11 && line[9] == ' ' && line[10] == ' ';
    lines.push_back(row ? line.substr(0, 9) : line);
  }
  return lines;
}

// Each case feeds its records to a fresh Hunks and compares the reduced output. The joining rule
// can be followed in two of them, both changing rows 00000000 and 00000030: a context of 1 reaches
// 00000010 from the one and 00000020 from the other, which touch and give one hunk, while a
// context of 0 leaves both rows out and gives two.
TEST(ShowHunksTest, RowsContextAndHeadersFollowTheRules) {
  const std::string counting = Counting();
  std::string mismatching = counting;
  // Only this byte, in row 00000010, departs from the counting file. A record at 0x13 therefore
  // meets a wrong old byte, while in the first --stat case the row is mere context, no record
  // names the byte, and no '!' is expected.
  mismatching[0x13] = 'x';
  const struct {
    const char* name;
    std::vector<Given> records;  // in the order of their offsets; lines 5, 8, 11...
    // In rows. UINT64_MAX is among the values, so adding it to a row number must not wrap round to
    // a small one.
    std::uint64_t context;
    std::optional<std::string> target;  // none: the patch alone
    bool stat;
    std::vector<std::string> shown;
    // Bytes whose value changes, not bytes covered: the record at 0x1E covers three, writes back
    // the first two and counts as 1.
    std::uint64_t bytesChanged;
  } cases[] = {
      {"context cut at the file's start",
       {Change(0x12)},
       1,
       counting,
       false,
       {"@@ 00000000-0000002F @@ line 5", " 00000000", "-00000010", "+00000010", " 00000020"},
       1},
      {"context cut at the file's end",
       {Change(0x5A)},
       2,
       counting,
       false,
       {"@@ 00000030-0000005F @@ line 5", " 00000030", " 00000040", "-00000050", "+00000050"},
       1},
      {"context past the file's rows: all of them",
       {Change(0x30)},
       UINT64_MAX,
       counting,
       false,
       {"@@ 00000000-0000005F @@ line 5", " 00000000", " 00000010", " 00000020", "-00000030",
        "+00000030", " 00000040", " 00000050"},
       1},
      {"changes whose context meets are one hunk",
       {Change(0x02), Change(0x32)},
       1,
       counting,
       false,
       {"@@ 00000000-0000004F @@ line 5, line 8", "-00000000", "+00000000", " 00000010",
        " 00000020", "-00000030", "+00000030", " 00000040"},
       2},
      {"changes further apart are two",
       {Change(0x02), Change(0x32)},
       0,
       counting,
       false,
       {"@@ 00000000-0000000F @@ line 5", "-00000000", "+00000000",
        "@@ 00000030-0000003F @@ line 8", "-00000030", "+00000030"},
       2},
      {"comments in the header",
       {Change(0x12, "#Fix the jump"), Change(0x14, "#and the next")},
       0,
       counting,
       false,
       {"@@ 00000010-0000001F @@ line 5 #Fix the jump, line 8 #and the next", "-00000010",
        "+00000010"},
       2},
      {"past three records, their lines and count",
       {Change(0x10), Change(0x11), Change(0x12), Change(0x13)},
       0,
       counting,
       false,
       {"@@ 00000010-0000001F @@ lines 5-14, 4 records", "-00000010", "+00000010"},
       4},
      // A record that changes nothing is named where a hunk's context shows
      // its row, and nowhere past it.
      {"records in context rows",
       {Change(0x12), Unchanged(0x22, 2), Unchanged(0x42, 2)},
       1,
       counting,
       false,
       {"@@ 00000000-0000002F @@ line 5, line 8", " 00000000", "-00000010", "+00000010",
        " 00000020"},
       1},
      {"a record is named with the first row it changes",
       {{0x1E, {0x1E, 0x1F, 0x20}, {0x1E, 0x1F, 0x99}, {}}},
       0,
       counting,
       false,
       {"@@ 00000020-0000002F @@ line 5", "-00000020", "+00000020"},
       1},
      {"records that change nothing make no hunk", {Unchanged(0x10, 4)}, 2, counting, false, {}, 0},
      {"a target that does not hold the old bytes",
       {Change(0x13)},
       0,
       mismatching,
       false,
       {"@@ 00000010-0000001F @@ line 5", "!00000010", "-00000010", "+00000010"},
       1},
      {"without a target no context",
       {Change(0x12)},
       2,
       std::nullopt,
       false,
       {"@@ 00000010-0000001F @@ line 5", "-00000010", "+00000010"},
       1},
      {"a line a hunk",
       {Change(0x02), Change(0x03), Change(0x52)},
       1,
       mismatching,
       true,
       {"00000000-0000001F  2 records, 2 bytes changed",
        "00000040-0000005F  1 record, 1 byte changed"},
       3},
      {"a line a hunk, marked where the target differs",
       {Change(0x13)},
       0,
       mismatching,
       true,
       {"!00000010-0000001F  1 record, 1 byte changed"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MemoryFileSystem files;
    Spool comments(files);
    // Declared before `hunks`, which keeps a plain pointer to it, so that it outlives the hunks.
    // Left empty, it becomes the null target of a patch shown alone.
    std::optional<StringRows> target;
    if (c.target) target.emplace(*c.target);
    testing::StringOutput out;
    Hunks hunks(files, comments, out, {kSize, target ? &*target : nullptr, c.context, c.stat});
    std::uint32_t index = 0;
    for (const Given& given : c.records) {
      ShownRecord record;
      record.offset = given.offset;
      record.line = static_cast<int>(5 + 3 * index);
      record.count = static_cast<std::uint8_t>(given.before.size());
      std::copy(given.before.begin(), given.before.end(), record.before.begin());
      std::copy(given.after.begin(), given.after.end(), record.after.begin());
      record.index = index++;
      // Taken before the write, while the spool's size is still the place where this comment will
      // begin. After the write it would point behind the text.
      record.commentAt = comments.Size();
      record.commentLength = static_cast<std::uint16_t>(given.comment.size());
      ASSERT_FALSE(comments.Write(given.comment).Failed());
      // The comment is in the spool by now, as adding a record may close an earlier hunk, and a
      // header reads its comments from there.
      ASSERT_FALSE(hunks.Add(record).Failed());
    }
    // Without this the rows still open and the last hunk would be missing from the output.
    ASSERT_FALSE(hunks.Finish().Failed());
    EXPECT_EQ(Skeleton(out.Text()), c.shown);
    EXPECT_EQ(hunks.BytesChanged(), c.bytesChanged);
    // The table has no column for the mismatch: it is expected exactly where a shown row or --stat
    // line starts with '!'.
    const bool marked = std::any_of(c.shown.begin(), c.shown.end(),
                                    [](const std::string& line) { return line.starts_with('!'); });
    EXPECT_EQ(hunks.Mismatched(), marked);
  }
}

}  // namespace
}  // namespace hexmend::kit
