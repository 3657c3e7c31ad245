// Relocate's geometry: the patch's records kept as read, and gathered into
// groups of records whose bytes overlap or touch, which move as one, and
// blocks of nearby groups, which stand as evidence for each other. Nothing
// here knows of the search or its scores.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "patchfile/fields.h"
#include "patchfile/line_reader.h"
#include "patchfile/record_interpreter.h"

namespace hexmend::kit {

// The largest extent of a block, and so how far around a hit its neighbours
// stand.
inline constexpr std::uint64_t kBlockExtent = 65536;
// The groups a seed's hit is scored with: its own, of four bytes or more.
inline constexpr std::size_t kSeedBytes = 4;

// The records as relocate keeps them.
using Record = KeptRecord;

// Keeps the records; their old bytes are proved only against the size.
class KeepingSink : public SizeProvedSink {
 public:
  KeepingSink(std::vector<Record>& records, std::uint64_t size)
      : SizeProvedSink(size), records_(records) {}
  bool Accept(const PatchRecord& record) override;

 private:
  std::vector<Record>& records_;
};

// Keeps the records and where each one's text ends: the start of the line
// after its NEW line, where the reader stands when it is taken.
class SpanKeepingSink final : public KeepingSink {
 public:
  SpanKeepingSink(std::vector<Record>& records, std::vector<std::uint64_t>& ends,
                  std::uint64_t size, const LineReader& reader)
      : KeepingSink(records, size), ends_(ends), reader_(reader) {}
  bool Accept(const PatchRecord& record) override {
    ends_.push_back(reader_.Position());
    return KeepingSink::Accept(record);
  }

 private:
  std::vector<std::uint64_t>& ends_;
  const LineReader& reader_;
};

// Records whose ranges overlap or touch, moved as one. Its bytes and records
// are views of the grouping's arrays of them.
struct Group {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::span<const std::uint8_t> bytes;   // at each position, the first covering record's old byte
  std::span<const std::size_t> records;  // in file order
  // At each position, whether a record changes it; the rest is context,
  // which its records give as old and new alike.
  std::span<const std::uint8_t> changed;
  std::size_t block = 0;
  // ORIGINAL's bytes around it, [originalFrom, originalFrom + original.size()).
  std::uint64_t originalFrom = 0;
  std::span<std::uint8_t> original;

  std::uint64_t Size() const { return end - start; }
  bool IsSeed() const { return Size() >= kSeedBytes; }
  bool CarriesContext() const {
    return std::find(changed.begin(), changed.end(), 0) != changed.end();
  }
  int FirstLine(const std::vector<Record>& all) const { return all[records.front()].line; }
};

struct Block {
  std::size_t first = 0;  // group indices [first, last]
  std::size_t last = 0;
  bool hasSeed = false;
};

// The groups in offset order and the arrays their views show; formed in
// place, and never copied after.
struct Grouping {
  std::vector<std::size_t> recordOrder;  // the groups' records, group by group
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> changed;
  std::vector<Group> groups;
};

// Forms the groups of the records; a record of no bytes is in none. Returns the first record in
// file order whose old bytes are not what the records before it leave, or null.
const Record* FormGroups(const std::vector<Record>& records, Grouping& grouping);

// What the group's records make of its old bytes, applied in file order.
std::vector<std::uint8_t> MadeBytes(const Group& group, const std::vector<Record>& records);

// Groups at most `span` bytes apart and of an extent of at most
// kBlockExtent form a block; each group learns its block.
std::vector<Block> FormBlocks(std::vector<Group>& groups, std::uint64_t span);

}  // namespace hexmend::kit
