#include "kit/store/target_view.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/memory_file_system.h"

namespace hexmend::kit {
namespace {

using testing::MemoryFileSystem;

struct ViewedTarget {
  MemoryFileSystem files;
  FileId target = kNoFile;
  std::string bytes;

  explicit ViewedTarget(std::size_t size) {
    std::mt19937 random(static_cast<unsigned>(size));
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>(random());
    files.AddFile("T", bytes);
    EXPECT_EQ(files.OpenForReading("T", target), kIoOk);
  }
};

// Reads and writes of every length, within pages and across them, short
// and long, near and far: the view always gives what the writes made, with
// any number of pages in memory, and the target is never written.
TEST(TargetViewTest, GivesTheBytesTheWritesLeftWhateverItHoldsInMemory) {
  std::mt19937 random(20261224);
  for (const std::size_t pages : {std::size_t{2}, std::size_t{5}, TargetView::kCachedPages}) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{150001}}) {
      ViewedTarget t(size);
      TargetView view(t.files, t.target, size, pages);
      std::string model = t.bytes;
      std::uint64_t position = 0;
      for (int step = 0; step < 3000; ++step) {
        position =
            random() % 3 == 0 ? random() % (size + 30) : (position + random() % 200) % (size + 30);
        if (random() % 2 == 0) {
          std::vector<std::uint8_t> fresh(1 + random() % 25);
          for (std::uint8_t& byte : fresh) byte = static_cast<std::uint8_t>(random());
          ASSERT_TRUE(view.Write(position, fresh));
          for (std::size_t i = 0; i < fresh.size() && position + i < size; ++i)
            model[position + i] = static_cast<char>(fresh[i]);
        } else {
          const std::size_t count = random() % 10 == 0 ? random() % 40000 : 1 + random() % 25;
          std::vector<std::uint8_t> got;
          ASSERT_TRUE(view.Read(position, count, got));
          const std::string expected = position < size ? model.substr(position, count) : "";
          ASSERT_EQ(std::string(got.begin(), got.end()), expected)
              << pages << " pages, " << size << " bytes, step " << step;
        }
      }
      EXPECT_EQ(*t.files.Contents("T"), t.bytes);
      EXPECT_FALSE(view.ScratchFailure().Failed());
      EXPECT_FALSE(view.TargetFailure().Failed());
    }
  }
}

// Only when the written pages do not fit in memory is a scratch copy made,
// and a failure to make it is the view's own.
TEST(TargetViewTest, MakesAScratchCopyOnlyWhenTheWrittenPagesOverflow) {
  ViewedTarget t(10 * TargetView::kPageSize);
  const std::uint8_t one[] = {1};
  {
    TargetView view(t.files, t.target, t.bytes.size(), 4);
    const int before = t.files.OperationCount();
    for (std::uint64_t page = 0; page < 4; ++page)
      ASSERT_TRUE(view.Write(page * TargetView::kPageSize, one));
    EXPECT_EQ(t.files.OperationCount() - before, 4);  // a read a page, no scratch copy
  }
  TargetView view(t.files, t.target, t.bytes.size(), 4);
  for (std::uint64_t page = 0; page < 4; ++page)
    ASSERT_TRUE(view.Write(page * TargetView::kPageSize, one));
  t.files.FailOperation(t.files.OperationCount() + 1, ENOSPC);
  EXPECT_FALSE(view.Write(4 * TargetView::kPageSize, one));
  EXPECT_EQ(view.ScratchFailure(), StatusFromErrno(ENOSPC));
  EXPECT_FALSE(view.TargetFailure().Failed());
  std::vector<std::uint8_t> got;
  EXPECT_FALSE(view.Read(0, 1, got));
}

}  // namespace
}  // namespace hexmend::kit
