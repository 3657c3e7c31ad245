#include "kit/foreign/encoders.h"

#include <algorithm>

#include "kit/foreign/crc_trailer.h"
#include "kit/foreign/patch_bytes.h"

namespace hexmend::kit {
namespace {

// What a record's offset and size cost, besides its bytes.
constexpr std::size_t kRecordHead = 5;
// A run record: offset, a zero size, the count and the byte.
constexpr std::size_t kRunRecord = 8;

void AppendBigEndian(std::string& out, std::uint64_t value, std::size_t bytes) {
  for (std::size_t i = bytes; i-- > 0;) out.push_back(static_cast<char>(value >> (8 * i) & 0xFFu));
}

// A stretch of covered bytes from one changed byte to another, written as
// records.
struct Stretch {
  std::uint64_t start = 0;
  std::vector<std::uint8_t> values;
};

class IpsWriter {
 public:
  IpsWriter(const std::vector<CoveredByte>& covered, const IpsLayout& layout,
            const ValueBefore& valueBefore)
      : covered_(covered), layout_(layout), valueBefore_(valueBefore) {
    encoded_.bytes = std::string(layout.mark);
  }

  IpsEncoded Run() {
    for (std::size_t i = 0; i < covered_.size() && encoded_.problem.empty();) {
      if (!covered_[i].Changed()) {
        ++i;
        continue;
      }
      i = WriteStretch(i);
    }
    if (!encoded_.problem.empty()) encoded_.bytes.clear();
    encoded_.bytes += layout_.end;
    return std::move(encoded_);
  }

 private:
  // The stretch from the changed byte at `first`, joining the next changed
  // byte while the bytes between cost less than a record's head and the
  // records or ORIGINAL give them; the index after it.
  std::size_t WriteStretch(std::size_t first) {
    Stretch stretch{covered_[first].offset, {covered_[first].after}};
    std::size_t last = first;  // the last changed byte taken
    for (std::size_t next = first + 1; next < covered_.size(); ++next) {
      if (covered_[next].offset - covered_[last].offset > kRecordHead) break;
      if (!covered_[next].Changed()) continue;
      if (!TakeGap(stretch, last, next)) break;
      last = next;
    }
    WritePieces(stretch);
    return last + 1;
  }

  // The values from the changed byte at `last` to the one at `next`: those
  // the records cover, and ORIGINAL's between them; false where one is not given.
  bool TakeGap(Stretch& stretch, std::size_t last, std::size_t next) {
    const std::size_t taken = stretch.values.size();
    std::size_t index = last + 1;
    for (std::uint64_t at = covered_[last].offset + 1; at <= covered_[next].offset; ++at) {
      if (covered_[index].offset == at) {
        stretch.values.push_back(covered_[index++].after);
        continue;
      }
      const std::optional<std::uint8_t> value = valueBefore_ ? valueBefore_(at) : std::nullopt;
      if (!value) {
        stretch.values.resize(taken);
        return false;
      }
      stretch.values.push_back(*value);
    }
    return true;
  }

  // Runs of one value go as run records where that is smaller: a run in
  // the middle of a stretch costs a record's head for the bytes after it.
  void WritePieces(const Stretch& stretch) {
    const std::vector<std::uint8_t>& values = stretch.values;
    std::size_t literalFrom = 0;
    for (std::size_t at = 0; at < values.size();) {
      std::size_t end = at + 1;
      while (end < values.size() && values[end] == values[at]) ++end;
      const std::size_t length = end - at;
      // Against the bytes in a literal, a run record costs its own bytes less
      // a head, and a head more for each literal it splits off.
      const std::size_t cost = kRunRecord - kRecordHead + (at > literalFrom ? kRecordHead : 0) +
                               (end < values.size() ? kRecordHead : 0);
      if (length > cost) {
        Literal(stretch.start + literalFrom,
                std::span(values).subspan(literalFrom, at - literalFrom));
        Run(stretch.start + at, length, values[at]);
        literalFrom = end;
      }
      at = end;
    }
    Literal(stretch.start + literalFrom, std::span(values).subspan(literalFrom));
  }

  void Literal(std::uint64_t offset, std::span<const std::uint8_t> values) {
    while (!values.empty() && encoded_.problem.empty()) {
      if (offset == layout_.trap) {
        const std::size_t took = StartEarlier(values);
        offset += took;
        values = values.subspan(took);
        continue;
      }
      const std::size_t take = std::min(values.size(), kIpsMostBytes);
      if (!Head(offset, take)) return;
      encoded_.bytes.append(reinterpret_cast<const char*>(values.data()), take);
      offset += take;
      values = values.subspan(take);
    }
  }

  void Run(std::uint64_t offset, std::size_t count, std::uint8_t value) {
    while (count > 0 && encoded_.problem.empty()) {
      if (offset == layout_.trap) {
        offset += StartEarlier(std::span(&value, 1));
        --count;
        continue;
      }
      const std::size_t take = std::min(count, kIpsMostBytes);
      if (!Head(offset, 0)) return;
      AppendBigEndian(encoded_.bytes, take, 2);
      encoded_.bytes.push_back(static_cast<char>(value));
      offset += take;
      count -= take;
    }
  }

  // A record at the trap would read as the end marker: it starts a byte
  // earlier, with that byte's value as the file will stand. How many of
  // `values` it takes.
  std::size_t StartEarlier(std::span<const std::uint8_t> values) {
    const std::uint64_t earlier = layout_.trap - 1;
    std::optional<std::uint8_t> value;
    if (const CoveredByte* byte = CoveredAt(covered_, earlier)) value = byte->after;
    if (!value && valueBefore_) value = valueBefore_(earlier);
    if (!value) {
      encoded_.problem = "a record at " + IpsOffsetText(layout_.trap) +
                         " would read as the end marker; starting it at " + IpsOffsetText(earlier) +
                         " takes that byte: give --from ORIGINAL";
      encoded_.needsOriginal = true;
      return values.size();
    }
    const std::size_t take = std::min(values.size(), kIpsMostBytes - 1);
    if (Head(earlier, take + 1)) {
      encoded_.bytes.push_back(static_cast<char>(*value));
      encoded_.bytes.append(reinterpret_cast<const char*>(values.data()), take);
    }
    return take;
  }

  bool Head(std::uint64_t offset, std::size_t size) {
    if (offset > layout_.lastOffset) {
      encoded_.problem = "the patch changes bytes at " + IpsOffsetText(offset) + ", past the " +
                         IpsOffsetText(layout_.lastOffset) +
                         " an IPS patch reaches: use --format ips32";
      return false;
    }
    AppendBigEndian(encoded_.bytes, offset, layout_.offsetBytes);
    AppendBigEndian(encoded_.bytes, size, 2);
    return true;
  }

  const std::vector<CoveredByte>& covered_;
  const IpsLayout& layout_;
  const ValueBefore& valueBefore_;
  IpsEncoded encoded_;
};

// Each run of changed bytes, in order: its first index and the index after.
template <typename Visit>
void ForEachChangedRun(const std::vector<CoveredByte>& covered, Visit visit) {
  for (std::size_t i = 0; i < covered.size();) {
    if (!covered[i].Changed()) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < covered.size() && covered[end].Changed() &&
           covered[end].offset == covered[end - 1].offset + 1) {
      ++end;
    }
    visit(i, end);
    i = end;
  }
}

std::string Finished(std::string bytes, FileCrcs crcs) {
  bytes += CrcTrailerText(bytes, crcs.before, crcs.after);
  return bytes;
}

}  // namespace

IpsEncoded EncodeIps(const std::vector<CoveredByte>& covered, const IpsLayout& layout,
                     const ValueBefore& valueBefore) {
  IpsWriter writer(covered, layout, valueBefore);
  return writer.Run();
}

std::string EncodeUps(const std::vector<CoveredByte>& covered, std::uint64_t size, FileCrcs crcs) {
  std::string bytes(kUpsMark);
  AppendNumber(bytes, size);
  AppendNumber(bytes, size);
  std::uint64_t position = 0;
  ForEachChangedRun(covered, [&](std::size_t first, std::size_t end) {
    AppendNumber(bytes, covered[first].offset - position);
    for (std::size_t i = first; i < end; ++i)
      bytes.push_back(static_cast<char>(covered[i].before ^ covered[i].after));
    bytes.push_back('\0');  // and one unchanged byte after
    position = std::uint64_t{covered[end - 1].offset} + 2;
  });
  return Finished(std::move(bytes), crcs);
}

std::string EncodeBps(const std::vector<CoveredByte>& covered, std::uint64_t size, FileCrcs crcs) {
  enum : std::uint64_t { kSourceRead = 0, kTargetRead = 1 };
  std::string bytes(kBpsMark);
  AppendNumber(bytes, size);
  AppendNumber(bytes, size);
  AppendNumber(bytes, 0);  // no metadata
  std::uint64_t position = 0;
  const auto sourceRead = [&](std::uint64_t end) {
    if (end > position) AppendNumber(bytes, (end - position - 1) << 2 | kSourceRead);
    position = end;
  };
  ForEachChangedRun(covered, [&](std::size_t first, std::size_t end) {
    sourceRead(covered[first].offset);
    AppendNumber(bytes, (std::uint64_t{end - first} - 1) << 2 | kTargetRead);
    for (std::size_t i = first; i < end; ++i) bytes.push_back(static_cast<char>(covered[i].after));
    position += end - first;
  });
  sourceRead(size);
  return Finished(std::move(bytes), crcs);
}

}  // namespace hexmend::kit
