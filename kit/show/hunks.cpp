#include "kit/show/hunks.h"

#include <algorithm>
#include <array>

#include "platform/shown_text.h"

namespace hexmend::kit {
namespace {

// The records a header names, at most; a header is a line to read, not the
// patch again.
constexpr std::size_t kNamedRecords = 3;
// Covered rows kept waiting for a later hunk's context, at most.
constexpr std::size_t kWaitingRows = 4096;

}  // namespace

void NamedRecords::Add(const Named& named) {
  ++total_;
  lowest_ = std::min(lowest_, named.line);
  highest_ = std::max(highest_, named.line);
  kept_.push_back(named);
  std::push_heap(kept_.begin(), kept_.end());
  if (kept_.size() > kNamedRecords) {
    std::pop_heap(kept_.begin(), kept_.end());
    kept_.pop_back();
  }
}

void NamedRecords::Take(const NamedRecords& other) {
  for (const Named& named : other.kept_) Add(named);
  total_ += other.total_ - other.kept_.size();
  lowest_ = std::min(lowest_, other.lowest_);
  highest_ = std::max(highest_, other.highest_);
}

std::vector<Named> NamedRecords::InFileOrder() const {
  std::vector<Named> sorted = kept_;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// The context rows up to `through`, as the target holds them.
IoStatus Hunks::EmitContext(std::uint64_t through) {
  std::array<int, kRow> bytes;
  const std::array<bool, kRow> none{};
  for (; emitted_ <= through && layout_.target != nullptr && !layout_.stat; ++emitted_) {
    if (const IoStatus status = layout_.target->Get(emitted_, bytes); status.Failed())
      return status;
    if (const IoStatus status = hunkRows_.Write(RowText(' ', emitted_, bytes, none, {}));
        status.Failed()) {
      return status;
    }
  }
  emitted_ = std::max(emitted_, through + 1);
  return kIoOk;
}

// The hunk's header, then its rows.
IoStatus Hunks::CloseHunk() {
  if (!inHunk_) return kIoOk;
  if (const IoStatus status = EmitContext(hunkLast_); status.Failed()) return status;
  inHunk_ = false;
  const std::uint64_t lastByte =
      std::min(layout_.size == 0 ? 0 : layout_.size - 1, hunkLast_ * kRow + kRow - 1);
  const std::string range = Hex8(hunkFirst_ * kRow) + "-" + Hex8(lastByte);
  if (layout_.stat) {
    const std::uint64_t count = hunkNamed_.Total();
    std::string line = (hunkMismatch_ ? "!" : "") + range + "  " + std::to_string(count) +
                       (count == 1 ? " record, " : " records, ") + std::to_string(hunkChanged_) +
                       (hunkChanged_ == 1 ? " byte changed\n" : " bytes changed\n");
    hunkNamed_ = {};
    return out_.Write(line);
  }
  std::string line = std::string(layout_.palette.frag) + "@@ " + range + " @@" +
                     std::string(layout_.palette.reset);
  std::string names;
  if (hunkNamed_.More()) {
    // Past a few records a header names their span of lines and their count.
    names = "lines " + std::to_string(hunkNamed_.LowestLine()) + "-" +
            std::to_string(hunkNamed_.HighestLine()) + ", " + std::to_string(hunkNamed_.Total()) +
            " records";
  }
  for (const Named& named : hunkNamed_.More() ? std::vector<Named>{} : hunkNamed_.InFileOrder()) {
    std::string comment;
    if (named.commentLength > 0) {
      if (const IoStatus status = comments_.ReadAt(named.commentAt, named.commentLength, comment);
          status.Failed()) {
        return status;
      }
    }
    names += (names.empty() ? "" : ", ") + ("line " + std::to_string(named.line)) +
             (comment.empty() ? "" : " " + ShownText(comment));
  }
  if (!names.empty()) line += " " + names;
  hunkNamed_ = {};
  if (const IoStatus status = out_.Write(line + "\n"); status.Failed()) return status;
  return hunkRows_.MoveTo(out_);
}

// A row no record reaches any more: its bytes before and after, and the
// hunk it opens, extends or leaves.
IoStatus Hunks::Finalize(RowState& state) {
  const std::uint64_t row = state.row;
  std::array<int, kRow> target;
  target.fill(kUnknown);
  if (layout_.target != nullptr) {
    if (const IoStatus status = layout_.target->Get(row, target); status.Failed()) return status;
  } else {
    for (std::size_t i = 0; i < kRow; ++i) {
      if (row * kRow + i >= layout_.size) target[i] = kPastEnd;
    }
  }
  std::array<int, kRow> before = target;
  std::array<int, kRow> after = target;
  std::array<bool, kRow> changed{};
  std::array<bool, kRow> mismatch{};
  bool anyChange = false;
  bool anyMismatch = false;
  for (std::size_t i = 0; i < kRow; ++i) {
    if (state.first[i] == RowState::kNone || target[i] == kPastEnd) continue;
    before[i] = state.firstOld[i];
    after[i] = state.lastNew[i];
    changed[i] = state.firstOld[i] != state.lastNew[i];
    mismatch[i] = target[i] >= 0 && target[i] != state.firstOld[i];
    bytesChanged_ += changed[i] ? 1 : 0;
    anyChange = anyChange || changed[i];
    anyMismatch = anyMismatch || mismatch[i];
  }
  mismatched_ = mismatched_ || anyMismatch;
  const std::uint64_t lastRow = layout_.size == 0 ? 0 : (layout_.size - 1) / kRow;
  // More rows of context than the file has show what the file's rows show.
  const std::uint64_t context =
      layout_.target != nullptr ? std::min(layout_.context, lastRow + 1) : 0;
  // Records waiting past the hunk that no later context can take go, and
  // only the latest rows wait where the context is very wide.
  while (!waiting_.empty() &&
         (waiting_.front().first + context < row || waiting_.size() > kWaitingRows)) {
    waiting_.pop_front();
  }
  if (!anyChange && !anyMismatch) {
    if (inHunk_ && row <= hunkLast_) {
      hunkNamed_.Take(state.starting);
    } else if (layout_.target != nullptr) {
      waiting_.emplace_back(row, std::move(state.starting));
    }
    return kIoOk;
  }
  const std::uint64_t first = row >= context ? row - context : 0;
  if (inHunk_ && first > hunkLast_ + 1) {
    if (const IoStatus status = CloseHunk(); status.Failed()) return status;
  }
  if (!inHunk_) {
    inHunk_ = true;
    hunkFirst_ = first;
    emitted_ = first;
    hunkChanged_ = 0;
    hunkMismatch_ = false;
  }
  hunkChanged_ += static_cast<std::uint64_t>(std::count(changed.begin(), changed.end(), true));
  hunkMismatch_ = hunkMismatch_ || anyMismatch;
  for (auto& [waitingRow, named] : waiting_) {
    if (waitingRow >= hunkFirst_) hunkNamed_.Take(named);
  }
  waiting_.clear();
  hunkNamed_.Take(state.starting);
  if (row > emitted_) {
    if (const IoStatus status = EmitContext(row - 1); status.Failed()) return status;
  }
  emitted_ = row + 1;
  std::string text;
  if (anyMismatch) text += RowText('!', row, target, mismatch, layout_.palette.mismatch);
  if (anyChange) {
    text += RowText('-', row, before, changed, layout_.palette.old);
    text += RowText('+', row, after, changed, layout_.palette.fresh);
  } else {
    text += RowText(' ', row, before, {}, {});
  }
  hunkLast_ = std::min(lastRow, row + context);
  return layout_.stat ? kIoOk : hunkRows_.Write(text);
}

// Adds a record's bytes to the rows it reaches.
IoStatus Hunks::Add(const ShownRecord& record) {
  const std::uint64_t row = record.offset / kRow;
  while (!open_.empty() && open_.front().row < row) {
    if (const IoStatus status = Finalize(open_.front()); status.Failed()) return status;
    open_.pop_front();
  }
  for (std::size_t i = 0; i < record.count; ++i) {
    const std::uint64_t at = std::uint64_t{record.offset} + i;
    const std::uint64_t atRow = at / kRow;
    while (open_.empty() || open_.back().row < atRow) {
      open_.emplace_back(open_.empty() ? atRow : open_.back().row + 1);
    }
    RowState& state = open_[atRow - open_.front().row];
    const std::size_t col = at % kRow;
    if (state.first[col] == RowState::kNone || record.index < state.first[col]) {
      state.first[col] = record.index;
      state.firstOld[col] = record.before[i];
    }
    if (state.last[col] == RowState::kNone || record.index > state.last[col]) {
      state.last[col] = record.index;
      state.lastNew[col] = record.after[i];
    }
  }
  // A record is named with the first row it changes, so that one carrying
  // unchanged bytes before its change is named where the change is shown.
  std::size_t first = 0;
  while (first < record.count && record.before[first] == record.after[first]) ++first;
  const std::uint64_t named = (record.offset + (first < record.count ? first : 0)) / kRow;
  open_[named - open_.front().row].starting.Add({record.index,
                                                 static_cast<std::uint32_t>(record.line),
                                                 record.commentLength, record.commentAt});
  return kIoOk;
}

IoStatus Hunks::Finish() {
  for (; !open_.empty(); open_.pop_front()) {
    if (const IoStatus status = Finalize(open_.front()); status.Failed()) return status;
  }
  return CloseHunk();
}

}  // namespace hexmend::kit
