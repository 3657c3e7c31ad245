#include "engine/record_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace hexmend {
namespace {

// The keys come out in offset order and, at one offset, in file order,
// whatever the batch's size, spread and repeats.
TEST(RecordBatchTest, SortsItsRecordsByOffsetThenInFileOrder) {
  std::mt19937 random(7);
  const std::uint8_t bytes[] = {1, 2, 3};
  for (const std::uint32_t spread : {1u, 100u, 70000u, 0xFFFFFFF0u}) {
    for (const std::size_t count : {std::size_t{10}, std::size_t{9000}, std::size_t{100000}}) {
      RecordBatch batch({std::size_t{4} << 20, count});
      std::vector<std::uint64_t> expected;
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t offset = 1000 + static_cast<std::uint32_t>(random() % spread);
        const std::uint32_t entry = batch.HoldRecord(offset, 5, std::span(bytes).first(1 + i % 3));
        expected.push_back((std::uint64_t{offset} << 32) | entry);
      }
      std::sort(expected.begin(), expected.end());
      const std::span<std::uint64_t> keys = batch.SortedKeys();
      ASSERT_TRUE(std::equal(keys.begin(), keys.end(), expected.begin(), expected.end()))
          << count << " records over " << spread;
    }
  }
}

}  // namespace
}  // namespace hexmend
