// Where each of many byte strings stands closest to its own offset, within a
// reach on either side, as a file (or a view of one) holds them: found for
// all of them in one pass over their windows, so that thousands of strings
// whose windows overlap cost one read of those bytes, not one each.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "patchfile/fields.h"

namespace hexmend::kit {

class NearbySearch {
 public:
  // Gives the bytes from a position, as many as asked or fewer at the end;
  // false when they cannot be read.
  using Reader = std::function<bool(std::uint64_t, std::size_t, std::vector<std::uint8_t>&)>;

  NearbySearch(std::uint64_t size, std::uint64_t reach) : size_(size), reach_(reach) {}

  // Adds a string of 1 to 25 bytes looked for around `offset`; its index.
  std::size_t Add(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  std::size_t Count() const { return needles_.size(); }
  // Whether bytes at [position, position + count) lie in any string's window.
  bool Reaches(std::uint64_t position, std::size_t count) const {
    return !needles_.empty() && position < windowsEnd_ && position + count > windowsStart_;
  }

  // Searches every window; false when the reader failed.
  bool Run(const Reader& read);
  // The nearest place of a string and its distance, where it stands at all.
  struct Place {
    std::uint64_t at = 0;
    std::uint64_t distance = 0;
  };
  std::optional<Place> Nearest(std::size_t index) const;
  // Empties the search for the next strings.
  void Clear();

 private:
  struct Needle {
    std::uint64_t offset = 0;
    std::array<std::uint8_t, kMaxRecordBytes> bytes{};
    std::uint8_t length = 0;
    std::uint64_t best = UINT64_MAX;
    std::uint64_t bestAt = 0;
  };
  // The strings of one length class (1, 2, 3, or 4 and more bytes) by the key
  // of their first bytes, each list in offset order; and a filter of keys.
  struct KeyClass {
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> byKey;
    std::vector<std::uint64_t> filter;  // a bit a hashed key
    bool any = false;
  };
  static constexpr int kFilterBits = 18;

  static std::uint32_t Slot(std::uint32_t key) { return (key * 2654435761u) >> (32 - kFilterBits); }
  void Index();
  void ScanChunk(std::uint64_t from, std::span<const std::uint8_t> bytes, std::size_t positions);
  void Try(KeyClass& keys, std::uint32_t key, std::uint64_t position,
           std::span<const std::uint8_t> rest);

  const std::uint64_t size_;
  const std::uint64_t reach_;
  std::vector<Needle> needles_;
  std::array<KeyClass, 4> classes_;
  std::uint64_t windowsStart_ = UINT64_MAX;
  std::uint64_t windowsEnd_ = 0;
};

}  // namespace hexmend::kit
