#include "kit/commands/show_patch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

#include "kit/patch_input.h"
#include "kit/show/hex_rows.h"
#include "kit/show/shown_records.h"
#include "kit/store/spool.h"
#include "patchfile/header.h"
#include "patchfile/preamble.h"
#include "patchfile/record_interpreter.h"
#include "patchfile/sum_lines.h"
#include "patchfile/writer.h"
#include "platform/shown_text.h"

namespace hexmend::kit {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
// The comments a hunk's header gives for one record, and the records it
// names, at most; a header is a line to read, not the patch again.
constexpr std::size_t kCommentRoom = 1024;
constexpr std::size_t kNamedRecords = 3;
// Covered rows kept waiting for a later hunk's context, at most.
constexpr std::size_t kWaitingRows = 4096;

// Keeps the records of the patch read, for the rows.
class ShowSink final : public SizeProvedSink {
 public:
  ShowSink(ShownRecords& records, Spool& comments, std::uint64_t size)
      : SizeProvedSink(size), records_(records), comments_(comments) {}
  bool Accept(const PatchRecord& record) override {
    ShownRecord shown;
    static_cast<KeptRecord&>(shown) = KeptRecord::From(record);
    shown.index = count_++;
    shown.commentLength = static_cast<std::uint16_t>(pending_.size());
    if (failure_.Failed()) return false;
    shown.commentAt = comments_.Size();
    if (!pending_.empty()) failure_ = comments_.Write(pending_);
    if (!failure_.Failed()) failure_ = records_.Add(shown);
    pending_.clear();
    return !failure_.Failed();
  }
  bool Comment(std::string_view text) override {
    std::string comment = "#" + std::string(text);
    if (!pending_.empty()) comment.insert(0, " ");
    pending_ += comment.substr(0, kCommentRoom - std::min(kCommentRoom, pending_.size()));
    return true;
  }

  std::uint32_t Count() const { return count_; }
  IoStatus Failure() const { return failure_; }

 private:
  ShownRecords& records_;
  Spool& comments_;
  std::uint32_t count_ = 0;
  std::string pending_;
  IoStatus failure_;
};

// A record a hunk's header names.
struct Named {
  std::uint32_t index;
  std::uint32_t line;
  std::uint16_t commentLength;
  std::uint64_t commentAt;
  friend bool operator<(const Named& a, const Named& b) { return a.index < b.index; }
};

// The records a header names: those of the smallest indices, in file order.
class NamedRecords {
 public:
  void Add(const Named& named) {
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
  void Take(const NamedRecords& other) {
    for (const Named& named : other.kept_) Add(named);
    total_ += other.total_ - other.kept_.size();
    lowest_ = std::min(lowest_, other.lowest_);
    highest_ = std::max(highest_, other.highest_);
  }
  std::vector<Named> InFileOrder() const {
    std::vector<Named> sorted = kept_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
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
  std::uint64_t row = 0;
  std::array<std::uint32_t, kRow> first;  // the covering records of the smallest
  std::array<std::uint32_t, kRow> last;   // and the largest index
  std::array<std::uint8_t, kRow> firstOld{};
  std::array<std::uint8_t, kRow> lastNew{};
  NamedRecords starting;  // the records whose offset lies in the row

  explicit RowState(std::uint64_t r) : row(r) {
    first.fill(kNone);
    last.fill(kNone);
  }
};

// The target's rows, read through a block kept of them.
class TargetRows {
 public:
  TargetRows(FileSystem& files, FileId file, std::uint64_t size)
      : files_(files), file_(file), size_(size) {}
  // The bytes of the row, kPastEnd past the end.
  IoStatus Get(std::uint64_t row, std::array<int, kRow>& bytes) {
    for (std::size_t i = 0; i < kRow; ++i) {
      const std::uint64_t at = row * kRow + i;
      if (at >= size_) {
        bytes[i] = kPastEnd;
        continue;
      }
      if (at < start_ || at >= start_ + held_) {
        start_ = at - at % kBlock;
        if (const IoStatus status = files_.Read(file_, start_, block_, held_); status.Failed())
          return status;
        if (at >= start_ + held_) return StatusFromErrno(EIO);  // the file shrank
      }
      bytes[i] = block_[at - start_];
    }
    return kIoOk;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  FileSystem& files_;
  const FileId file_;
  const std::uint64_t size_;
  std::array<std::uint8_t, kBlock> block_{};
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;
};

class Showing {
 public:
  Showing(const ShowRequest& request, FileSystem& files, TextOutput& out, TextOutput& errors)
      : request_(request),
        files_(files),
        out_(out),
        errors_(errors),
        palette_(request.colour ? kColours : kPlain),
        records_(files),
        comments_(files),
        hunkRows_(files) {}
  Showing(const Showing&) = delete;
  Showing& operator=(const Showing&) = delete;

  KitStatus Run();

 private:
  KitStatus Fail(const std::string& message) {
    return Complain(errors_, message, KitStatus::BadPatch);
  }
  KitStatus ReadPatch();
  KitStatus OpenTarget();
  IoStatus Write(std::string_view text) { return out_.Write(text); }
  void Meta(const std::string& line);
  IoStatus ShowRows();
  IoStatus Apply(const ShownRecord& record);
  IoStatus Finalize(RowState& row);
  IoStatus EmitContext(std::uint64_t through);
  IoStatus CloseHunk();
  std::string RowText(char prefix, std::uint64_t row, const RowBytes& bytes, const RowMarks& marked,
                      std::string_view colour) const {
    return kit::RowText(prefix, row, bytes, marked, colour, palette_.reset);
  }

  const ShowRequest& request_;
  FileSystem& files_;
  TextOutput& out_;
  TextOutput& errors_;
  const Palette palette_;
  ShownRecords records_;
  Spool comments_;  // each record's, as "#text" joined by blanks
  PatchHeader header_;
  std::string sums_;  // what lines 5-7 seal, where they seal or look like they do
  InputFile target_{files_};
  std::uint64_t size_ = 0;  // of the target, or line 4's
  std::uint32_t recordCount_ = 0;
  std::optional<TargetRows> rows_;  // without a target, none
  bool refused_ = false;            // a byte or the size hexmend would refuse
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

void Showing::Meta(const std::string& line) {
  (void)Write(std::string(palette_.meta) + line + std::string(palette_.reset) + "\n");
}

KitStatus Showing::ReadPatch() {
  LineReader reader(files_);
  if (const std::string problem = OpenPatch(files_, request_.patch, reader); !problem.empty())
    return Fail(problem);
  Preamble preamble;  // sum lines are not comments here
  const PreambleRead preambleRead = ReadPreamble(reader, preamble);
  if (!preambleRead.headerFault.empty())
    return Fail(request_.patch + ": " + std::string(preambleRead.headerFault));
  if (preambleRead.sumsUnreadable) return Fail(CannotReadToTheEnd(request_.patch));
  header_ = preamble.header;
  if (preamble.sums) {
    const std::uint64_t records = preamble.sums->records;
    sums_ = "sealed, " + std::to_string(records) + (records == 1 ? " record" : " records");
  } else if (preamble.sumsLookalike != 0) {
    sums_ = "none (line " + std::to_string(preamble.sumsLookalike) + " looks like one)";
  }
  ShowSink sink(records_, comments_, preamble.Size());
  const RecordsOutcome read = FeedRecords(reader, sink, header_.size, preamble.FirstRecordLine());
  if (sink.Failure().Failed()) return Fail(ScratchFailed(sink.Failure()));
  if (const std::string problem = RecordsProblem(request_.patch, read); !problem.empty())
    return Fail(problem);
  recordCount_ = sink.Count();
  if (const IoStatus status = records_.Sort(); status.Failed()) return Fail(ScratchFailed(status));
  return KitStatus::Done;
}

KitStatus Showing::OpenTarget() {
  size_ = header_.size < 0 ? 0 : static_cast<std::uint64_t>(header_.size);
  if (!request_.target) return KitStatus::Done;
  std::uint64_t size = 0;
  if (const std::string problem = target_.Open(*request_.target, size); !problem.empty()) {
    return Fail(problem);
  }
  refused_ = header_.size < 0 || size != size_;
  size_ = size;
  rows_.emplace(files_, target_.Handle(), size_);
  return KitStatus::Done;
}

// The context rows up to `through`, as the target holds them.
IoStatus Showing::EmitContext(std::uint64_t through) {
  std::array<int, kRow> bytes;
  const std::array<bool, kRow> none{};
  for (; emitted_ <= through && rows_ && !request_.stat; ++emitted_) {
    if (const IoStatus status = rows_->Get(emitted_, bytes); status.Failed()) return status;
    if (const IoStatus status = hunkRows_.Write(RowText(' ', emitted_, bytes, none, {}));
        status.Failed()) {
      return status;
    }
  }
  emitted_ = std::max(emitted_, through + 1);
  return kIoOk;
}

// The hunk's header, then its rows.
IoStatus Showing::CloseHunk() {
  if (!inHunk_) return kIoOk;
  if (const IoStatus status = EmitContext(hunkLast_); status.Failed()) return status;
  inHunk_ = false;
  const std::uint64_t lastByte = std::min(size_ == 0 ? 0 : size_ - 1, hunkLast_ * kRow + kRow - 1);
  const std::string range = Hex8(hunkFirst_ * kRow) + "-" + Hex8(lastByte);
  if (request_.stat) {
    const std::uint64_t count = hunkNamed_.Total();
    std::string line = (hunkMismatch_ ? "!" : "") + range + "  " + std::to_string(count) +
                       (count == 1 ? " record, " : " records, ") + std::to_string(hunkChanged_) +
                       (hunkChanged_ == 1 ? " byte changed\n" : " bytes changed\n");
    hunkNamed_ = {};
    return Write(line);
  }
  std::string line =
      std::string(palette_.frag) + "@@ " + range + " @@" + std::string(palette_.reset);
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
  if (const IoStatus status = Write(line + "\n"); status.Failed()) return status;
  return hunkRows_.MoveTo(out_);
}

// A row no record reaches any more: its bytes before and after, and the
// hunk it opens, extends or leaves.
IoStatus Showing::Finalize(RowState& state) {
  const std::uint64_t row = state.row;
  std::array<int, kRow> target;
  target.fill(kUnknown);
  if (rows_) {
    if (const IoStatus status = rows_->Get(row, target); status.Failed()) return status;
  } else {
    for (std::size_t i = 0; i < kRow; ++i) {
      if (row * kRow + i >= size_) target[i] = kPastEnd;
    }
  }
  std::array<int, kRow> before = target;
  std::array<int, kRow> after = target;
  std::array<bool, kRow> changed{};
  std::array<bool, kRow> mismatch{};
  bool anyChange = false;
  bool anyMismatch = false;
  for (std::size_t i = 0; i < kRow; ++i) {
    if (state.first[i] == kNone || target[i] == kPastEnd) continue;
    before[i] = state.firstOld[i];
    after[i] = state.lastNew[i];
    changed[i] = state.firstOld[i] != state.lastNew[i];
    mismatch[i] = target[i] >= 0 && target[i] != state.firstOld[i];
    bytesChanged_ += changed[i] ? 1 : 0;
    anyChange = anyChange || changed[i];
    anyMismatch = anyMismatch || mismatch[i];
  }
  refused_ = refused_ || anyMismatch;
  const std::uint64_t context = rows_ ? request_.context : 0;
  const std::uint64_t lastRow = size_ == 0 ? 0 : (size_ - 1) / kRow;
  // Records waiting past the hunk that no later context can take go, and
  // only the latest rows wait where the context is very wide.
  while (!waiting_.empty() &&
         (waiting_.front().first + context < row || waiting_.size() > kWaitingRows)) {
    waiting_.pop_front();
  }
  if (!anyChange && !anyMismatch) {
    if (inHunk_ && row <= hunkLast_) {
      hunkNamed_.Take(state.starting);
    } else if (rows_) {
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
  if (anyMismatch) text += RowText('!', row, target, mismatch, palette_.mismatch);
  if (anyChange) {
    text += RowText('-', row, before, changed, palette_.old);
    text += RowText('+', row, after, changed, palette_.fresh);
  } else {
    text += RowText(' ', row, before, {}, {});
  }
  hunkLast_ = std::min(lastRow, row + context);
  return request_.stat ? kIoOk : hunkRows_.Write(text);
}

// Adds a record's bytes to the rows it reaches.
IoStatus Showing::Apply(const ShownRecord& record) {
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
    if (state.first[col] == kNone || record.index < state.first[col]) {
      state.first[col] = record.index;
      state.firstOld[col] = record.before[i];
    }
    if (state.last[col] == kNone || record.index > state.last[col]) {
      state.last[col] = record.index;
      state.lastNew[col] = record.after[i];
    }
  }
  open_[row - open_.front().row].starting.Add({record.index,
                                               static_cast<std::uint32_t>(record.line),
                                               record.commentLength, record.commentAt});
  return kIoOk;
}

IoStatus Showing::ShowRows() {
  for (;;) {
    std::optional<ShownRecord> record;
    if (const IoStatus status = records_.Next(record); status.Failed()) return status;
    if (!record) break;
    if (const IoStatus status = Apply(*record); status.Failed()) return status;
  }
  for (; !open_.empty(); open_.pop_front()) {
    if (const IoStatus status = Finalize(open_.front()); status.Failed()) return status;
  }
  return CloseHunk();
}

KitStatus Showing::Run() {
  if (const KitStatus status = ReadPatch(); status != KitStatus::Done) return status;
  if (const KitStatus status = OpenTarget(); status != KitStatus::Done) return status;
  Meta("patch: " + ShownText(request_.patch));
  if (!request_.target) Meta("target: " + ShownText(header_.target) + " (not read)");
  if (request_.target) {
    std::string line =
        "target: " + ShownText(*request_.target) + ", " + std::to_string(size_) + " bytes";
    if (header_.size < 0 || static_cast<std::uint64_t>(header_.size) != size_)
      line += " (the patch expects " + std::to_string(header_.size) + ")";
    Meta(line);
  }
  Meta("description: " + ShownText(header_.description));
  if (!sums_.empty()) Meta("sums: " + sums_);
  if (const IoStatus status = ShowRows(); status.Failed()) {
    if (OutputFailed(out_)) return KitStatus::BadPatch;
    return Fail(CannotRead(request_.target ? *request_.target : request_.patch, status));
  }
  (void)Write("records: " + std::to_string(recordCount_) +
              ", bytes changed: " + std::to_string(bytesChanged_) + "\n");
  return refused_ ? KitStatus::WouldRefuse : KitStatus::Done;
}

}  // namespace

KitStatus ShowPatch(const ShowRequest& request, FileSystem& files, TextOutput& out,
                    TextOutput& errors) {
  Showing showing(request, files, out, errors);
  return showing.Run();
}

}  // namespace hexmend::kit
