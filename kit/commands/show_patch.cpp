#include "kit/commands/show_patch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "kit/patch_input.h"
#include "kit/show/hex_rows.h"
#include "kit/show/hunks.h"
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

// The comments a hunk's header gives for one record, at most.
constexpr std::size_t kCommentRoom = 1024;

// Keeps the records of the patch read, for the rows.
class ShowSink final : public SizeProvedSink {
 public:
  ShowSink(ShownRecords& records, Spool& comments, std::uint64_t size)
      : SizeProvedSink(size), records_(records), comments_(comments) {}
  // Comments come before the record they belong to: what Comment has gathered since the last
  // record is spooled here, and the record keeps only its place and length. Comments after the
  // last record are therefore not shown.
  bool Accept(const PatchRecord& record) override {
    ShownRecord shown;
    static_cast<KeptRecord&>(shown) = KeptRecord::From(record);
    shown.index = count_++;
    // Comment keeps pending_ within kCommentRoom, so the length fits 16 bits; a room above 65535
    // would cut it.
    shown.commentLength = static_cast<std::uint16_t>(pending_.size());
    // A failure sticks, so no record is added after one whose comment or own entry could not be
    // stored.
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
    // Cuts the text to the room left: with 1020 bytes pending a new comment adds its first 4,
    // blank and '#' included, and with 1024 it adds none.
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

// The target's rows, read through a block kept of them.
class TargetRows final : public RowProbe {
 public:
  TargetRows(FileSystem& files, FileId file, std::uint64_t size)
      : files_(files), file_(file), size_(size) {}
  IoStatus Get(std::uint64_t row, RowBytes& bytes) override {
    for (std::size_t i = 0; i < kRow; ++i) {
      const std::uint64_t at = row * kRow + i;
      if (at >= size_) {
        bytes[i] = kPastEnd;
        continue;
      }
      if (at < start_ || at >= start_ + held_) {
        start_ = at - at % kBlock;
        if (const IoStatus status = files_.Read(file_, start_, block_, held_); status.Failed())
          return failure_ = status;
        if (at >= start_ + held_) return failure_ = StatusFromErrno(EIO);  // the file shrank
      }
      bytes[i] = block_[at - start_];
    }
    return kIoOk;
  }
  // The failed read of the target, or 0.
  IoStatus Failure() const { return failure_; }

 private:
  static constexpr std::size_t kBlock = std::size_t{64} * 1024;
  FileSystem& files_;
  const FileId file_;
  const std::uint64_t size_;
  std::array<std::uint8_t, kBlock> block_{};
  std::uint64_t start_ = 0;
  std::size_t held_ = 0;
  IoStatus failure_ = kIoOk;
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
        comments_(files) {}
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
  // Compared before size_ takes the file's own size. A wrong size does not stop the showing: it
  // adds a remark to the target line and makes the final status WouldRefuse.
  refused_ = header_.size < 0 || size != size_;
  size_ = size;
  rows_.emplace(files_, target_.Handle(), size_);
  return KitStatus::Done;
}

IoStatus Showing::ShowRows() {
  const HunkLayout layout{size_, rows_ ? &*rows_ : nullptr, request_.context, request_.stat,
                          palette_};
  Hunks hunks(files_, comments_, out_, layout);
  for (;;) {
    std::optional<ShownRecord> record;
    if (const IoStatus status = records_.Next(record); status.Failed()) return status;
    if (!record) break;
    if (const IoStatus status = hunks.Add(*record); status.Failed()) return status;
  }
  const IoStatus status = hunks.Finish();
  bytesChanged_ = hunks.BytesChanged();
  refused_ = refused_ || hunks.Mismatched();
  return status;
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
  // Past the patch's reading only the target, the output and the scratch
  // file that holds the records, comments and rows can fail.
  if (const IoStatus status = ShowRows(); status.Failed()) {
    if (OutputFailed(out_)) return KitStatus::BadPatch;
    if (rows_ && rows_->Failure().Failed())
      return Fail(CannotRead(*request_.target, rows_->Failure()));
    return Fail(ScratchFailed(status));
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
