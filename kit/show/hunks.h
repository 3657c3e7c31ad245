// Show's hunks: the rows the records change, before and after, with rows of
// the target around them, joined where their context meets, each behind a
// header that names its records (or past a few, their lines and count); or
// with --stat a line a hunk. Fed the records in the order of their offsets,
// whatever their number, in constant memory.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/show/hex_rows.h"
#include "kit/show/shown_records.h"
#include "kit/store/spool.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

// The target's bytes of one row, kPastEnd past its end.
class RowProbe {
 public:
  virtual ~RowProbe() = default;
  virtual IoStatus Get(std::uint64_t row, RowBytes& bytes) = 0;
};

// What the hunks are shown of, and how.
struct HunkLayout {
  std::uint64_t size = 0;      // of the target, or the patch's line 4
  RowProbe* target = nullptr;  // none: the bytes the patch does not name are unknown
  std::uint64_t context = 0;   // rows around each changed row, with a target
  bool stat = false;           // a line a hunk in place of its rows
  Palette palette = kPlain;
};

// A record a hunk's header names.
struct Named {
  std::uint32_t index;
  std::uint32_t line;
  std::uint16_t commentLength;
  std::uint64_t commentAt;
  friend bool operator<(const Named& a, const Named& b) { return a.index < b.index; }
};

// The records a header names: those of the smallest indices, in file order,
// and the span and count of all of them.
class NamedRecords {
 public:
  void Add(const Named& named);
  void Take(const NamedRecords& other);
  std::vector<Named> InFileOrder() const;
  bool More() const { return total_ > kept_.size(); }
  std::uint64_t Total() const { return total_; }
  std::uint32_t LowestLine() const { return lowest_; }
  std::uint32_t HighestLine() const { return highest_; }

 private:
  std::vector<Named> kept_;  // a max-heap by index
  std::uint64_t total_ = 0;
  std::uint32_t lowest_ = UINT32_MAX;
  std::uint32_t highest_ = 0;
};

// What the records leave at each byte of one row.
struct RowState {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint64_t row = 0;
  std::array<std::uint32_t, kRow> first;  // the covering records of the smallest
  std::array<std::uint32_t, kRow> last;   // and the largest index
  std::array<std::uint8_t, kRow> firstOld{};
  std::array<std::uint8_t, kRow> lastNew{};
  NamedRecords starting;  // the records named with the row: the first it changes

  explicit RowState(std::uint64_t r) : row(r) {
    first.fill(kNone);
    last.fill(kNone);
  }
};

class Hunks {
 public:
  // The rows go to `out`; a record's comments are read from `comments`, and
  // a hunk's rows wait in a spool of `files` until its header is known.
  Hunks(FileSystem& files, Spool& comments, TextOutput& out, const HunkLayout& layout)
      : comments_(comments), out_(out), layout_(layout), hunkRows_(files) {}
  Hunks(const Hunks&) = delete;
  Hunks& operator=(const Hunks&) = delete;

  // The next record by offset.
  IoStatus Add(const ShownRecord& record);
  // The rows still open, and the last hunk.
  IoStatus Finish();

  std::uint64_t BytesChanged() const { return bytesChanged_; }
  // Whether a byte the patch expects is not in the target.
  bool Mismatched() const { return mismatched_; }

 private:
  IoStatus Finalize(RowState& row);
  IoStatus EmitContext(std::uint64_t through);
  IoStatus CloseHunk();
  std::string RowText(char prefix, std::uint64_t row, const RowBytes& bytes, const RowMarks& marked,
                      std::string_view colour) const {
    return kit::RowText(prefix, row, bytes, marked, colour, layout_.palette.reset);
  }

  Spool& comments_;
  TextOutput& out_;
  const HunkLayout layout_;
  bool mismatched_ = false;
  std::uint64_t bytesChanged_ = 0;
  std::deque<RowState> open_;  // rows records still reach, in order
  // The hunk being built, its rows spooled until its header is known.
  bool inHunk_ = false;
  std::uint64_t hunkFirst_ = 0;
  std::uint64_t hunkLast_ = 0;
  std::uint64_t emitted_ = 0;  // the next row to emit
  std::uint64_t hunkChanged_ = 0;
  bool hunkMismatch_ = false;
  Spool hunkRows_;
  NamedRecords hunkNamed_;
  // Records of covered rows past the hunk, that a later hunk's context may take.
  std::deque<std::pair<std::uint64_t, NamedRecords>> waiting_;
};

}  // namespace hexmend::kit
