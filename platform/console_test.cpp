#include "platform/console.h"

#include <gtest/gtest.h>

#include "tests/recording_console.h"

namespace hexmend {
namespace {

TEST(ConsoleTest, ShowsControlCharactersFromFilesInCaretNotation) {
  testing::RecordingConsole console;
  ASSERT_EQ(console.WriteShownLine(std::string("ok\tA\x1b[2J\x07\x7f\x01", 11) + '\0' + "\xc3\xa9"),
            kIoOk);
  EXPECT_EQ(console.Output(), "ok\tA^[[2J^G^?^A^@\xc3\xa9\n");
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
