// The bytes a hexmend patch's records cover, as the file will stand after
// hexmend applies them: each with its value before the first record that
// writes it and after the last, records chained on earlier ones included.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hexmend::kit {

struct CoveredByte {
  std::uint32_t offset = 0;
  std::uint8_t before = 0;
  std::uint8_t after = 0;
  bool Changed() const { return before != after; }
};

class ByteLog {
 public:
  // A record's bytes, in the order the records come.
  void Add(std::uint32_t offset, std::span<const std::uint8_t> oldBytes,
           std::span<const std::uint8_t> newBytes);
  // Every byte covered, once, in ascending order. The log is spent after.
  std::vector<CoveredByte> Settle();
  // After Settle, the lowest offset where a record's old byte is not what
  // the records before it left there, or none.
  std::optional<std::uint32_t> Contradiction() const { return contradiction_; }

 private:
  std::vector<CoveredByte> entries_;
  std::optional<std::uint32_t> contradiction_;
  bool ascending_ = true;  // each entry after the one before: nothing to sort
};

// The covered byte at `offset`, or null.
const CoveredByte* CoveredAt(const std::vector<CoveredByte>& covered, std::uint64_t offset);

}  // namespace hexmend::kit
