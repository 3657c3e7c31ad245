#include "kit/store/spool.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/memory_file_system.h"
#include "tests/string_output.h"

namespace hexmend::kit {
namespace {

// Texts in memory and, past a megabyte, in the scratch file: each reads back
// where Size said it would stand, and the whole moves out in order.
TEST(SpoolTest, ReadsEachTextBackAndMovesThemAllOut) {
  testing::MemoryFileSystem files;
  Spool spool(files);
  std::vector<std::pair<std::uint64_t, std::string>> written;
  std::string all;
  for (int i = 0; i < 30000; ++i) {
    const std::string text =
        "#" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x');
    written.emplace_back(spool.Size(), text);
    ASSERT_EQ(spool.Write(text), kIoOk);
    all += text;
  }
  ASSERT_GT(all.size(), std::size_t{1} << 20);
  for (const auto& [at, text] : written) {
    std::string read;
    ASSERT_EQ(spool.ReadAt(at, text.size(), read), kIoOk);
    ASSERT_EQ(read, text) << at;
  }
  testing::StringOutput out;
  ASSERT_EQ(spool.MoveTo(out), kIoOk);
  EXPECT_EQ(out.Text(), all);
  EXPECT_TRUE(spool.Empty());
}

}  // namespace
}  // namespace hexmend::kit
