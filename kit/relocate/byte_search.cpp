#include "kit/relocate/byte_search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "kit/relocate/wide_compares.h"

namespace hexmend::kit {
namespace {

constexpr std::uint64_t kChunk = 2 << 20;
constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
// A filter up to this size stays in the nearest caches by itself.
constexpr std::size_t kCachedFilter = std::size_t{128} * 1024;
// Up to this many pairs of key bytes, comparing them all at each position
// costs less than a filter's lookup.
constexpr std::size_t kFewKeyPairs = 16;

std::uint64_t HashOf(std::uint32_t key) { return key * kMultiplier; }

// Three bits of one 64-bit word of the filter a key: one memory access a
// position, and few false hits for the filter's size (each one a probe of
// the table, far out in the caches).
std::uint64_t FilterMask(std::uint64_t hash) {
  return (std::uint64_t{1} << ((hash >> 20) & 63)) | (std::uint64_t{1} << ((hash >> 26) & 63)) |
         (std::uint64_t{1} << ((hash >> 32) & 63));
}

std::uint32_t LoadKey(const std::uint8_t* at) {
  std::uint32_t key;
  std::memcpy(&key, at, sizeof key);
  return key;
}

// The four bytes of the string with the most distinct values, so that a run
// of one repeated byte in the file seldom hits a key it does not hold.
std::uint32_t KeyOffsetOf(std::span<const std::uint8_t> bytes) {
  std::uint32_t best = 0;
  int bestDistinct = 0;
  for (std::uint32_t at = 0; at + 4 <= bytes.size(); ++at) {
    const int distinct = DistinctOfFour(bytes, at);
    if (distinct > bestDistinct) best = at, bestDistinct = distinct;
    if (distinct == 4) break;
  }
  return best;
}

// A run of one byte value: [first, end) of the file, as far as the buffer
// holds it, and `start`, where its scan begins.
struct ByteRun {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t first = 0;
};

// Runs this long are settled: shorter ones cost little as they are.
constexpr std::uint64_t kLongRun = 512;

std::uint64_t Word(const std::uint8_t* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The first long run that begins at a position in [from, to), in a buffer
// holding [start, held); or {to, to}.
ByteRun NextRun(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                std::uint64_t to, std::uint64_t held) {
  for (std::uint64_t p = from; p + 64 <= held && p < to; p += 64) {
    const std::uint8_t* at = bytes + (p - start);
    const std::uint64_t word = Word(at);
    if (word != at[0] * 0x0101010101010101u) continue;
    std::uint64_t begin = p;
    while (begin > start && bytes[begin - 1 - start] == at[0]) --begin;
    std::uint64_t end = p + 8;
    while (end + 8 <= held && Word(bytes + (end - start)) == word) end += 8;
    while (end < held && bytes[end - start] == at[0]) ++end;
    if (end - begin >= kLongRun) return {std::max(begin, from), end, begin};
    if (end > p + 64) p = end - 64;
  }
  return {to, to};
}

// [from, to) ranges of the file, merged where they overlap or touch.
std::vector<std::pair<std::uint64_t, std::uint64_t>> Merged(
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

}  // namespace

int PassWindow::At(std::uint64_t position) const {
  if (position >= size_) return -1;
  if (position >= start_ && position < end_) return bytes_[position - start_];
  return ReadOutside(position);
}

bool PassWindow::Holds(std::uint64_t position, std::span<const std::uint8_t> bytes) const {
  if (position > size_ || bytes.size() > size_ - position) return false;
  if (position >= start_ && position + bytes.size() <= end_)
    return std::memcmp(bytes_ + (position - start_), bytes.data(), bytes.size()) == 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (At(position + i) != bytes[i]) return false;
  }
  return true;
}

int PassWindow::ReadOutside(std::uint64_t position) const {
  std::uint8_t byte = 0;
  std::size_t got = 0;
  if (const IoStatus status = files_.Read(file_, position, std::span(&byte, 1), got);
      status.Failed()) {
    if (!failure_.Failed()) failure_ = status;
    return -1;
  }
  return got == 1 ? byte : -1;
}

ByteSearch::ByteSearch(std::vector<SearchString> strings, std::uint64_t margin)
    : strings_(std::move(strings)),
      uniform_(strings_.size(), -1),
      keyOffset_(strings_.size(), 0),
      dead_(strings_.size(), false),
      margin_(margin) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keyed;
  for (std::size_t s = 0; s < strings_.size(); ++s) {
    const auto bytes = strings_[s].bytes;
    if (bytes.empty()) {
      dead_[s] = true;
    } else if (bytes.size() < 4) {
      shortByFirst_[bytes[0]].push_back(s);
      hasShort_ = true;
    } else {
      if (std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == bytes[0]; }))
        uniform_[s] = bytes[0];
      keyOffset_[s] = KeyOffsetOf(bytes);
      keyed.push_back({LoadKey(bytes.data() + keyOffset_[s]), static_cast<std::uint32_t>(s)});
    }
  }
  std::sort(keyed.begin(), keyed.end());
  keyStrings_.reserve(keyed.size());
  for (const auto& [value, string] : keyed) {
    if (keys_.empty() || keys_.back().value != value)
      keys_.push_back({value, static_cast<std::uint32_t>(keyStrings_.size()), 0});
    keyStrings_.push_back(string);
    ++keys_.back().live;
  }
  BuildTable();
  PlanStrides();
}

// A string of use only where `matched` bytes of what is around it stand
// holds four of them at one of every `matched` - 3 positions; its key stands
// at most `around` - 4 bytes from there.
void ByteSearch::PlanStrides() {
  if (hasShort_ || keys_.size() <= kFewKeyPairs) return;
  std::uint64_t stride = UINT64_MAX;
  std::uint64_t reach = 0;
  std::size_t grams = 0;
  for (std::size_t s = 0; s < strings_.size(); ++s) {
    const SearchString& string = strings_[s];
    if (dead_[s]) continue;
    const auto around = string.Around();
    const std::uint64_t matched = string.matched == 0
                                      ? string.bytes.size()
                                      : std::min<std::uint64_t>(string.matched, around.size());
    if (matched < 8) return;  // too few positions passed over to pay
    stride = std::min(stride, matched - 3);
    reach = std::max<std::uint64_t>(reach, around.size() - 4);
    grams += around.size() - 3;
  }
  // The bytes around a place it passes are held in the chunk's margin.
  if (stride == UINT64_MAX || reach + 8 > margin_ / 2) return;
  around_.Reset(grams);
  for (const SearchString& string : strings_) {
    const auto around = string.Around();
    for (std::size_t at = 0; at + 4 <= around.size(); ++at)
      around_.Add(LoadKey(around.data() + at));
  }
  stride_ = stride;
  reach_ = reach;
}

void ByteSearch::BuildTable() {
  std::size_t live = 0;
  for (const Key& key : keys_) live += key.live == 0 ? 0 : 1;
  fewKeyBytes_.clear();
  for (const Key& key : keys_) {
    if (key.live == 0) continue;
    const std::pair<std::uint8_t, std::uint8_t> pair{static_cast<std::uint8_t>(key.value),
                                                     static_cast<std::uint8_t>(key.value >> 24)};
    if (std::find(fewKeyBytes_.begin(), fewKeyBytes_.end(), pair) == fewKeyBytes_.end())
      fewKeyBytes_.push_back(pair);
    if (fewKeyBytes_.size() > kFewKeyPairs) break;
  }
  fewKeyTables_ = TablesOf(fewKeyBytes_);
  // About 40 filter bits a key (a fifth of a percent of false hits), in at
  // most 1 MiB, which the caches keep close; the smallest where the filter
  // of many keys stands in its place.
  const bool filterLooked = hasShort_ || fewKeyBytes_.size() <= kFewKeyPairs;
  const int filterWords =
      filterLooked ? std::clamp(static_cast<int>(std::bit_width(live * 40 / 64)), 10, 19) : 10;
  filterShift_ = 64 - filterWords;
  filter_.assign(std::size_t{1} << filterWords, 0);
  const int slotBits = std::max(4, static_cast<int>(std::bit_width(keys_.size() * 2)));
  slotShift_ = 64 - slotBits;
  slots_.assign(std::size_t{1} << slotBits, Slot{});
  manyKeys_.Reset(live);
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    if (keys_[k].live == 0) continue;
    const std::uint64_t hash = HashOf(keys_[k].value);
    filter_[hash >> filterShift_] |= FilterMask(hash);
    manyKeys_.Add(keys_[k].value);
    std::size_t slot = hash >> slotShift_;
    while (slots_[slot].key != 0) slot = (slot + 1) & (slots_.size() - 1);
    slots_[slot] = {static_cast<std::uint32_t>(k + 1), keys_[k].value};
  }
  rebuild_ = false;
}

bool ByteSearch::Offer(std::size_t string, std::uint64_t start, const PassWindow& window,
                       const Hit& hit) {
  const SearchString& s = strings_[string];
  if (dead_[string] || start < s.from || start > s.to || !window.Holds(start, s.bytes)) return true;
  if (hit(string, start, window)) return true;
  dead_[string] = true;
  return false;
}

ByteSearch::Key* ByteSearch::FindKey(std::uint32_t key) {
  for (std::size_t slot = HashOf(key) >> slotShift_; slots_[slot].key != 0;
       slot = (slot + 1) & (slots_.size() - 1)) {
    if (slots_[slot].value == key) return &keys_[slots_[slot].key - 1];
  }
  return nullptr;
}

void ByteSearch::DropDeadStrings(Key& entry) {
  // The live strings stay together at the front of the key's part.
  const auto strings = std::span(keyStrings_).subspan(entry.first, entry.live);
  const auto end = std::remove_if(strings.begin(), strings.end(),
                                  [&](std::uint32_t string) { return dead_[string]; });
  entry.live = static_cast<std::uint32_t>(end - strings.begin());
  rebuild_ = rebuild_ || entry.live == 0;
}

void ByteSearch::Probe(std::uint32_t key, std::uint64_t at, const PassWindow& window,
                       const Hit& hit) {
  Key* entry = FindKey(key);
  if (entry == nullptr) return;
  bool died = false;
  for (const std::uint32_t string : std::span(keyStrings_).subspan(entry->first, entry->live)) {
    if (at >= keyOffset_[string]) died |= !Offer(string, at - keyOffset_[string], window, hit);
  }
  if (died) DropDeadStrings(*entry);
}

void ByteSearch::ProbeShort(std::uint64_t at, const PassWindow& window, const Hit& hit) {
  const int first = window.At(at);
  auto& strings = shortByFirst_[first];
  bool died = false;
  for (const std::size_t string : strings) died |= !Offer(string, at, window, hit);
  if (!died) return;
  std::erase_if(strings, [&](std::size_t string) { return dead_[string]; });
  hasShort_ = std::any_of(std::begin(shortByFirst_), std::end(shortByFirst_),
                          [](const auto& list) { return !list.empty(); });
}

// With strings of one to three bytes, each position by itself. The filter
// stays as it is through a chunk. Where it is larger than the nearest
// caches, its word for a position a little ahead is fetched early, so it
// costs no wait; where it fits, that would cost more than it saves.
template <bool kFetchAhead>
void ByteSearch::ScanKeys(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                          std::uint64_t to, std::uint64_t keysEnd, const PassWindow& window,
                          const Hit& hit) {
  const std::uint64_t* filter = filter_.data();
  const int shift = filterShift_;
  constexpr std::uint64_t kAhead = 16;
  for (std::uint64_t k = from; k < to; ++k) {
    if (k < keysEnd) {
      if (kFetchAhead && k + kAhead < keysEnd)
        __builtin_prefetch(filter + (HashOf(LoadKey(bytes + (k + kAhead - start))) >> shift));
      const std::uint32_t key = LoadKey(bytes + (k - start));
      const std::uint64_t hash = HashOf(key);
      const std::uint64_t mask = FilterMask(hash);
      if ((filter[hash >> shift] & mask) == mask) Probe(key, k, window, hit);
    }
    if (hasShort_) ProbeShort(k, window, hit);
  }
}

void ByteSearch::ScanFewKeys(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                             std::uint64_t to, std::uint64_t keysEnd, const PassWindow& window,
                             const Hit& hit) {
  const std::uint64_t* filter = filter_.data();
  const int shift = filterShift_;
  const auto probe = [&](std::uint64_t k) {
    const std::uint32_t key = LoadKey(bytes + (k - start));
    const std::uint64_t hash = HashOf(key);
    const std::uint64_t mask = FilterMask(hash);
    if ((filter[hash >> shift] & mask) == mask) Probe(key, k, window, hit);
  };
  const std::uint64_t end = std::min(to, keysEnd);
  std::uint64_t k = from;
  // A block's 64 keys and the 3 bytes after them stand in the buffer; a key
  // that died leaves the pairs as they are until the chunk's end.
  for (; k + 64 <= end; k += 64) {
    for (std::uint64_t found = KeyPairsAt(bytes + (k - start), fewKeyTables_); found != 0;
         found &= found - 1) {
      probe(k + static_cast<std::uint64_t>(std::countr_zero(found)));
    }
  }
  for (; k < end; ++k) probe(k);
}

void ByteSearch::ScanManyKeys(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                              std::uint64_t to, std::uint64_t keysEnd, const PassWindow& window,
                              const Hit& hit) {
  std::array<std::uint32_t, 512> found;
  const std::uint64_t end = std::min(to, keysEnd);
  for (std::uint64_t k = from; k < end;) {
    const auto count = static_cast<std::size_t>(end - k);
    const std::size_t written =
        manyKeys_.Candidates(bytes + (k - start), count, found.data(), found.size());
    for (std::size_t i = 0; i < written; ++i)
      Probe(LoadKey(bytes + (k + found[i] - start)), k + found[i], window, hit);
    k = written == found.size() ? k + found[written - 1] + 1 : end;
  }
}

void ByteSearch::ScanByStrides(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                               std::uint64_t to, std::uint64_t keysEnd, const PassWindow& window,
                               const Hit& hit) {
  const std::uint64_t end = std::min(to, keysEnd);
  if (from >= end) return;
  // The places looked at reach as far around the part as a key of use may
  // stand from them, within the buffer and the file's keys.
  const std::uint64_t size = window.FileSize();
  const std::uint64_t low = std::max(from - std::min(from, reach_), start);
  const std::uint64_t high = std::min(end + reach_, size - 3);
  std::array<std::uint32_t, 512> found;
  std::uint64_t done = from;  // the key positions before it are looked at
  for (std::uint64_t q = low; q < high;) {
    const auto count = static_cast<std::size_t>(high - q);
    const std::size_t written =
        around_.StridedCandidates(bytes + (q - start), count, stride_, found.data(), found.size());
    for (std::size_t i = 0; i < written; ++i) {
      const std::uint64_t place = q + found[i];
      const std::uint64_t first = std::max(done, place - std::min(place, reach_));
      const std::uint64_t last = std::min(end, place + reach_ + 1);
      if (first < last) ScanManyKeys(bytes, start, first, last, keysEnd, window, hit);
      done = std::max(done, last);
    }
    q = written == found.size() ? q + found[written - 1] + stride_ : high;
  }
}

void ByteSearch::ScanPart(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from,
                          std::uint64_t to, std::uint64_t keysEnd, const PassWindow& window,
                          const Hit& hit) {
  if (from >= to) return;
  if (keys_.empty() && !hasShort_) {
    // Nothing searched: the chunk was for the one shown it.
  } else if (!hasShort_ && fewKeyBytes_.size() <= kFewKeyPairs) {
    ScanFewKeys(bytes, start, from, to, keysEnd, window, hit);
  } else if (stride_ != 0) {
    ScanByStrides(bytes, start, from, to, keysEnd, window, hit);
  } else if (!hasShort_) {
    ScanManyKeys(bytes, start, from, to, keysEnd, window, hit);
  } else if (filter_.size() * sizeof(std::uint64_t) > kCachedFilter) {
    ScanKeys<true>(bytes, start, from, to, keysEnd, window, hit);
  } else {
    ScanKeys<false>(bytes, start, from, to, keysEnd, window, hit);
  }
}

void ByteSearch::SettleRun(std::uint8_t value, std::uint64_t runStart, std::uint64_t runEnd,
                           std::uint64_t from, std::uint64_t to) {
  Key* entry = FindKey(value * 0x01010101u);
  if (entry == nullptr) return;
  bool died = false;
  for (const std::uint32_t string : std::span(keyStrings_).subspan(entry->first, entry->live)) {
    const SearchString& s = strings_[string];
    const std::uint64_t offset = keyOffset_[string];
    if (uniform_[string] != value || runEnd < s.bytes.size() || to <= offset) continue;
    // Its starts whose key position lies in [from, to) and whose bytes lie
    // in the run.
    const std::uint64_t low = std::max({from >= offset ? from - offset : 0, runStart, s.from});
    const std::uint64_t high = std::min({to - 1 - offset, runEnd - s.bytes.size(), s.to});
    if (high < low || !settle_(string, low, high - low + 1)) continue;
    dead_[string] = true;
    died = true;
  }
  if (died) DropDeadStrings(*entry);
}

void ByteSearch::ScanChunk(const std::uint8_t* bytes, std::uint64_t start, std::uint64_t at,
                           std::uint64_t scanEnd, std::uint64_t end, const PassWindow& window,
                           const Hit& hit) {
  const std::uint64_t size = window.FileSize();
  const std::uint64_t keysEnd = size >= 4 ? std::min(scanEnd, size - 3) : 0;
  // The runs of one byte value are settled, then scanned with the strings
  // left: zeros cost what other bytes cost.
  for (std::uint64_t part = at; part < scanEnd;) {
    ByteRun run{scanEnd, scanEnd};
    if (settle_) run = NextRun(bytes, start, part, scanEnd, end);
    ScanPart(bytes, start, part, run.start, keysEnd, window, hit);
    if (run.start == scanEnd) break;
    const std::uint8_t value = bytes[run.start - start];
    const std::uint64_t until = std::min(run.end, scanEnd);
    SettleRun(value, run.first, run.end, run.start, until);
    if (rebuild_) BuildTable();
    ScanPart(bytes, start, run.start, until, keysEnd, window, hit);
    part = until;
  }
  if (rebuild_) BuildTable();
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ByteSearch::Ranges(std::uint64_t size) const {
  // Where some string may stand: from its first allowed start to its last
  // allowed end.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const SearchString& s : strings_) {
    if (s.bytes.empty() || s.from >= size) continue;
    const std::uint64_t last = std::min(s.to, size - 1);
    ranges.push_back({s.from, std::min(size, last + s.bytes.size())});
    if (ranges.back() == std::pair<std::uint64_t, std::uint64_t>{0, size})
      return {{0, size}};  // the whole file, whatever the others
  }
  return ranges;
}

IoStatus ByteSearch::Run(FileSystem& files, FileId file, std::uint64_t size, const Hit& hit,
                         Progress& progress) {
  FilePass pass(margin_);
  return pass.Run(
      files, file, size, Ranges(size),
      [&](const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from, std::uint64_t to,
          std::uint64_t end, const PassWindow& window) {
        if (seen_) seen_(bytes, start, from, to);
        ScanChunk(bytes, start, from, to, end, window, hit);
      },
      progress);
}

IoStatus FilePass::Scan(Pass& pass, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t size = pass.size;
  std::vector<std::uint8_t> buffer(kChunk + 2 * margin_ + 8);
  PassWindow window(pass.files, pass.file, size);
  window.bytes_ = buffer.data();
  std::uint64_t held = 0;  // bytes of the buffer that hold the file from window.start_
  for (std::uint64_t at = from; at < to;) {
    const std::uint64_t start = at >= margin_ ? at - margin_ : 0;
    const std::uint64_t scanEnd = std::min(at + kChunk, to);
    const std::uint64_t end = std::min(scanEnd + margin_, size);
    // Keep what the last fill read of the new window; read the rest.
    std::uint64_t kept = 0;
    if (held > 0 && start >= window.start_ && start < window.start_ + held) {
      kept = window.start_ + held - start;
      std::memmove(buffer.data(), buffer.data() + (start - window.start_), kept);
    }
    window.start_ = start;
    for (std::uint64_t filled = kept; start + filled < end;) {
      std::size_t got = 0;
      const auto room = std::span(buffer).subspan(filled, end - start - filled);
      if (const IoStatus status = pass.files.Read(pass.file, start + filled, room, got);
          status.Failed())
        return status;
      if (got == 0) return StatusFromErrno(EIO);  // the file shrank
      filled += got;
      pass.done += got;
    }
    held = end - start;
    window.end_ = end;
    pass.progress.Advance(std::min(pass.done, pass.total), pass.total);
    pass.chunk(buffer.data(), start, at, scanEnd, end, window);
    if (window.failure_.Failed()) return window.failure_;
    at = scanEnd;
  }
  return kIoOk;
}

IoStatus FilePass::Run(FileSystem& files, FileId file, std::uint64_t size,
                       std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges,
                       const Chunk& chunk, Progress& progress) {
  const auto merged = Merged(std::move(ranges));
  Pass pass{files, file, size, chunk, progress};
  for (const auto& [from, to] : merged) pass.total += to - from;
  for (const auto& [from, to] : merged) {
    if (const IoStatus status = Scan(pass, from, to); status.Failed()) return status;
  }
  return kIoOk;
}

}  // namespace hexmend::kit
