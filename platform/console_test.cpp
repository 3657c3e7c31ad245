#include "platform/console.h"

#include <gtest/gtest.h>

#include "platform/shown_text.h"
#include "tests/recording_console.h"

namespace hexmend {
namespace {

TEST(ConsoleTest, ShowsControlCharactersFromFilesInCaretNotation) {
  testing::RecordingConsole console;
  ASSERT_EQ(console.WriteShownLine(std::string("ok\tA\x1b[2J\x07\x7f\x01", 11) + '\0' + "\xc3\xa9"),
            kIoOk);
  EXPECT_EQ(console.Output(), "ok\tA^[[2J^G^?^A^@\xc3\xa9\n");
}

TEST(ConsoleTest, ShowsC1ControlsAsCatDoesAndKeepsValidUtf8) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"\x9b"
       "2J",
       "M-^[2J"},                // CSI of an 8-bit terminal
      {"\x80\x9f", "M-^@M-^_"},  // the ends of the C1 range
      {"\xc2\x9b"
       "2J",
       "M-^[2J"},                                  // U+009B in UTF-8
      {"\xc2\x85", "M-^E"},                        // U+0085, next line
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // valid UTF-8 stays
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xa0\xe9\xff", "\xa0\xe9\xff"},  // Latin-1 bytes stay
      {"\xe2\x82", "\xe2M-^B"},          // a cut sequence: its C1 byte shown
      {"\xc0\x9b", "\xc0M-^["},          // an overlong form is no sequence
      {"\xed\xa0\x80", "\xed\xa0M-^@"},  // nor is a surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownText(c.text), c.shown) << ::testing::PrintToString(c.text);
  }
}

TEST(ConsoleTest, WritesNumbersAndTheFatalReportInTheirFixedForms) {
  testing::RecordingConsole console;
  for (std::int32_t value : {0, 512, -5, INT32_MIN}) {
    ASSERT_EQ(console.WriteDecimal(value), kIoOk);
    ASSERT_EQ(console.WriteChar(' '), kIoOk);
  }
  EXPECT_EQ(console.Output(), "0 512 -5 -2147483648 ");
  EXPECT_EQ(FatalReport(IoStatus{5}, CallSite{2, 0x41}), "Runtime error 005 at 0002:0041.");
  EXPECT_EQ(FatalReport(IoStatus{101}, CallSite{0xA, 0xBEEF}), "Runtime error 101 at 000A:BEEF.");
}

}  // namespace
}  // namespace hexmend
