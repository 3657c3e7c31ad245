// One sequential pass over parts of a file, in chunks held with a margin on
// both sides, and the matcher that runs inside it: where many short byte
// strings stand, by a rolling four-byte key through a prefilter and a table
// of the strings' keys, each hit verified inside the chunk's buffer, so
// whoever scores a hit reads the bytes around it without a seek. A string
// found no more useful leaves the table, so a file of one repeated byte
// costs no more than any other.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "kit/progress.h"
#include "kit/relocate/wide_compares.h"
#include "platform/file_system.h"

namespace hexmend::kit {

// The bytes of the pass around a hit.
class PassWindow {
 public:
  // The byte at the position, or -1 past the file's end.
  int At(std::uint64_t position) const;
  // Whether the bytes stand at the position (false where they would run
  // past the file's end).
  bool Holds(std::uint64_t position, std::span<const std::uint8_t> bytes) const;
  std::uint64_t FileSize() const { return size_; }

 private:
  friend class FilePass;
  PassWindow(FileSystem& files, FileId file, std::uint64_t size)
      : files_(files), file_(file), size_(size) {}
  // Reads what lies outside the buffer; only strings longer than the margin
  // need it.
  int ReadOutside(std::uint64_t position) const;

  FileSystem& files_;
  FileId file_;
  std::uint64_t size_;
  const std::uint8_t* bytes_ = nullptr;  // the buffer, holding [start_, end_)
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
  mutable IoStatus failure_;
};

// How many of the four bytes at `at` differ from the ones before them: a key
// of distinct bytes seldom stands in a run of one repeated byte.
inline int DistinctOfFour(std::span<const std::uint8_t> bytes, std::size_t at) {
  int distinct = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    bool repeated = false;
    for (std::size_t j = 0; j < i; ++j) repeated = repeated || bytes[at + i] == bytes[at + j];
    distinct += repeated ? 0 : 1;
  }
  return distinct;
}

// A string searched for; its four-byte key is taken where its bytes are the
// most distinct, the first such place.
struct SearchString {
  std::span<const std::uint8_t> bytes;  // at least one; kept by the caller
  // Where it may start, both inclusive.
  std::uint64_t from = 0;
  std::uint64_t to = UINT64_MAX;
  // Where it stands to any use only with `matched` bytes around it standing
  // too, of the `before` bytes before it and `after` after it in the
  // caller's memory: a place with fewer may be passed over. 0 matched: its
  // own bytes, all of them.
  std::uint16_t before = 0;
  std::uint16_t after = 0;
  std::uint16_t matched = 0;
  std::span<const std::uint8_t> Around() const {
    return {bytes.data() - before, before + bytes.size() + after};
  }
};

// Reads [from, to) ranges of a file once, in order, each chunk shown with
// the margin around it held: ORIGINAL's sampling and sum and TARGET's search
// all run inside one.
class FilePass {
 public:
  // `bytes` holds the file from `start` to `end`; [from, to) are the
  // chunk's positions, the margin around them held where the file has it.
  using Chunk =
      std::function<void(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                         std::uint64_t to, std::uint64_t end, const PassWindow& window)>;
  explicit FilePass(std::uint64_t margin) : margin_(margin) {}
  // The ranges, merged where they overlap or touch, each once.
  IoStatus Run(FileSystem& files, FileId file, std::uint64_t size,
               std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges, const Chunk& chunk,
               Progress& progress = Progress::None());

 private:
  // One pass: the file, what is shown each chunk and told of the progress,
  // and how far the passes over all ranges have come.
  struct Pass {
    FileSystem& files;
    FileId file;
    std::uint64_t size;
    const Chunk& chunk;
    Progress& progress;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
  };
  // Reads [from, to) of the file.
  IoStatus Scan(Pass& pass, std::uint64_t from, std::uint64_t to);

  const std::uint64_t margin_;
};

class ByteSearch {
 public:
  // Takes each place a string stands, per string in ascending order; false
  // once the string is of no more use.
  using Hit = std::function<bool(std::size_t string, std::uint64_t position, const PassWindow&)>;
  // Shown each chunk of the pass: `bytes` holds the file from `start`,
  // [from, to) are the chunk's positions, and the margin after them is held.
  using ChunkSeen = std::function<void(const std::uint8_t* bytes, std::uint64_t start,
                                       std::uint64_t from, std::uint64_t to)>;

  // `margin`: how far around a hit its scorer may read without a seek.
  ByteSearch(std::vector<SearchString> strings, std::uint64_t margin);

  // A long run of one byte value is where strings of that byte alone stand
  // at every position: before its positions are scanned, `settle` is told
  // of each such string how many places at least it has in the run, from
  // the first; true means the string is of no more use, and none of those
  // places is told as a hit.
  using Settle = std::function<bool(std::size_t string, std::uint64_t first, std::uint64_t count)>;
  void SettleRuns(Settle settle) { settle_ = std::move(settle); }

  // Each chunk is shown to `seen` too.
  void ShowChunks(ChunkSeen seen) { seen_ = std::move(seen); }

  // One pass over the parts of the file where some string may stand, with
  // the margin around them.
  IoStatus Run(FileSystem& files, FileId file, std::uint64_t size, const Hit& hit,
               Progress& progress = Progress::None());

  // The parts of a file of `size` bytes where some string may stand.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Ranges(std::uint64_t size) const;
  // Matches the key positions [from, to) of a chunk that `bytes` holds from
  // `start` to `end`.
  void ScanChunk(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                 std::uint64_t to, std::uint64_t end, const PassWindow& window, const Hit& hit);

 private:
  // A key and its live strings: keyStrings_[first, first + live).
  struct Key {
    std::uint32_t value;
    std::uint32_t first;
    std::uint32_t live;
  };

  void BuildTable();
  // The key's entry in the table, or null.
  Key* FindKey(std::uint32_t key);
  // Takes the dead strings out of the key's live ones.
  void DropDeadStrings(Key& entry);
  void Probe(std::uint32_t key, std::uint64_t at, const PassWindow& window, const Hit& hit);
  void ProbeShort(std::uint64_t at, const PassWindow& window, const Hit& hit);
  bool Offer(std::size_t string, std::uint64_t start, const PassWindow& window, const Hit& hit);
  // Few keys: 32 positions at a time, compared by two bytes of each key
  // at once, and only the positions that may hold one probed.
  void ScanFewKeys(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                   std::uint64_t to, std::uint64_t keysEnd, const PassWindow& window,
                   const Hit& hit);
  // Many keys, each of use only with a long enough match around it: a
  // filter of the four bytes at every place of what is around them, looked
  // at every few positions, tells where the keys may be of use, and only
  // there is each position looked at.
  void ScanByStrides(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                     std::uint64_t to, std::uint64_t keysEnd, const PassWindow& window,
                     const Hit& hit);
  void PlanStrides();
  // Many keys: a filter tells the few positions that may hold one.
  void ScanManyKeys(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                    std::uint64_t to, std::uint64_t keysEnd, const PassWindow& window,
                    const Hit& hit);
  template <bool kFetchAhead>
  void ScanKeys(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                std::uint64_t to, std::uint64_t keysEnd, const PassWindow& window, const Hit& hit);
  // Scans the key positions [from, to) of a chunk held in `bytes`.
  void ScanPart(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                std::uint64_t to, std::uint64_t keysEnd, const PassWindow& window, const Hit& hit);
  // The run [runStart, runEnd) of `value` holds the key positions [from,
  // to): its strings of that byte alone are settled.
  void SettleRun(std::uint8_t value, std::uint64_t runStart, std::uint64_t runEnd,
                 std::uint64_t from, std::uint64_t to);

  std::vector<SearchString> strings_;
  std::vector<std::int16_t> uniform_;  // a string's one byte value, or -1
  Settle settle_;
  ChunkSeen seen_;
  std::vector<std::uint32_t> keyOffset_;  // where in its string the key is taken
  std::vector<bool> dead_;
  const std::uint64_t margin_;
  struct Slot {
    std::uint32_t key = 0;  // index into keys_, +1; 0 is an empty slot
    std::uint32_t value = 0;
  };

  std::vector<Key> keys_;
  std::vector<std::uint32_t> keyStrings_;  // the keys' strings, key by key
  std::vector<Slot> slots_;                // open addressing, the value kept for the compare
  int slotShift_ = 0;
  std::vector<std::uint64_t> filter_;
  // With few live keys: their first and last bytes, each pair once.
  KeyPairs fewKeyBytes_;
  KeyPairTables fewKeyTables_;
  KeyFilter manyKeys_;
  // Where every string needs a match of some bytes around it: the filter of
  // what is around them, every how many positions it is looked at, and how
  // far from a place it passes a key of use may stand; no stride, none.
  KeyFilter around_;
  std::uint64_t stride_ = 0;
  std::uint64_t reach_ = 0;
  int filterShift_ = 0;
  bool rebuild_ = false;
  // Strings of one to three bytes, found by their first byte.
  std::vector<std::size_t> shortByFirst_[256];
  bool hasShort_ = false;
};

}  // namespace hexmend::kit
