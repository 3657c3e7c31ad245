#include "kit/commands/seal_patch.h"

#include <algorithm>
#include <vector>

#include "kit/patch_input.h"
#include "kit/records_progress.h"
#include "kit/sign/signed_files.h"
#include "kit/store/file_sums.h"
#include "kit/store/target_view.h"
#include "patchfile/header.h"
#include "patchfile/preamble.h"
#include "patchfile/record_interpreter.h"
#include "patchfile/sum_lines.h"
#include "patchfile/writer.h"

namespace hexmend::kit {
namespace {

class Sealing {
 public:
  Sealing(const SealRequest& request, FileSystem& files, TextOutput& errors, Progress& progress)
      : request_(request), files_(files), errors_(errors), progress_(progress), reader_(files) {}
  Sealing(const Sealing&) = delete;
  Sealing& operator=(const Sealing&) = delete;

  KitStatus Run(TextOutput& sealed);

 private:
  KitStatus Fail(const std::string& message, KitStatus status = KitStatus::BadPatch) {
    return Complain(errors_, message, status);
  }
  KitStatus ReadHeader();
  KitStatus OpenOriginal();
  KitStatus ApplyAndSum(PatchSums& sums);

  const SealRequest& request_;
  FileSystem& files_;
  TextOutput& errors_;
  Progress& progress_;
  LineReader reader_;
  PatchHeader header_;
  std::uint64_t line5_ = 0;
  std::optional<PatchSums> old_;
  SumLinePositions oldAt_{};
  InputFile original_{files_};
  std::uint64_t size_ = 0;
  std::vector<LineReplacement> signatures_;  // signatures of this patch, left out of the new one
};

KitStatus Sealing::ReadHeader() {
  if (const std::string problem = OpenPatch(files_, request_.patch, reader_); !problem.empty())
    return Fail(problem);
  // A patch sealed before is sealed again: its sum lines are read, not its records.
  Preamble preamble;
  const PreambleRead read = ReadPreamble(reader_, preamble);
  if (!read.headerFault.empty()) return Fail(request_.patch + ": " + std::string(read.headerFault));
  header_ = preamble.header;
  line5_ = preamble.line5At;
  old_ = preamble.sums;
  oldAt_ = preamble.sumsAt;
  // The sign is tested here because OpenOriginal casts the size to unsigned, where -1 would become
  // 18446744073709551615.
  if (!header_.sizeIsValid || header_.size < 0)
    return Fail(request_.patch + ": line 4 is not a size");
  if (read.sumsUnreadable) return Fail(CannotReadToTheEnd(request_.patch));
  return KitStatus::Done;
}

KitStatus Sealing::OpenOriginal() {
  if (const std::string problem = original_.Open(request_.original, size_); !problem.empty()) {
    return Fail(problem);
  }
  if (size_ != static_cast<std::uint64_t>(header_.size)) {
    return Fail(NotTheFileOf(request_.original, request_.patch) + "it has " +
                    std::to_string(size_) + " bytes, the patch expects " +
                    std::to_string(header_.size),
                KitStatus::WrongOriginal);
  }
  return KitStatus::Done;
}

// The records applied on a view of ORIGINAL, and both files' sums.
KitStatus Sealing::ApplyAndSum(PatchSums& sums) {
  TargetView view(files_, original_.Handle(), size_);
  AppliedOnView sink(view);
  FileInfo patch;
  const std::uint64_t patchSize =
      request_.patch != "-" && !reader_.Describe(patch).Failed() ? patch.size : 0;
  RecordsProgress told(sink, reader_, patchSize, progress_);
  SignatureLinesFinder signatures(told, reader_);
  const RecordsOutcome read = FeedRecords(reader_, signatures, header_.size, FirstRecordLine(old_));
  signatures_ = signatures.LeftOut();
  const auto viewFailure = [&]() -> std::optional<KitStatus> {
    if (view.ScratchFailure().Failed()) return Fail(ScratchFailed(view.ScratchFailure()));
    if (view.TargetFailure().Failed())
      return Fail(CannotRead(request_.original, view.TargetFailure()));
    return std::nullopt;
  };
  if (const auto failed = viewFailure()) return *failed;
  if (const std::string problem = RecordsProblem(request_.patch, read); !problem.empty())
    return Fail(problem);
  if (!sink.Mismatch().empty()) {
    return Fail(NotTheFileOf(request_.original, request_.patch) + sink.Mismatch(),
                KitStatus::WrongOriginal);
  }
  FileSumsOut out;
  if (const IoStatus status = SumFile(files_, original_.Handle(), size_, &view, out, progress_);
      status.Failed()) {
    if (const auto failed = viewFailure()) return *failed;
    return Fail(CannotRead(request_.original, status));
  }
  sums = {out.file, out.view, sink.Records()};
  return KitStatus::Done;
}

KitStatus Sealing::Run(TextOutput& sealed) {
  if (const KitStatus status = ReadHeader(); status != KitStatus::Done) return status;
  if (const KitStatus status = OpenOriginal(); status != KitStatus::Done) return status;
  PatchSums sums;
  if (const KitStatus status = ApplyAndSum(sums); status != KitStatus::Done) return status;
  // The sum lines take the place of those there, or stand after line 4.
  const std::array<std::string, 3> lines = SumLines(sums);
  std::vector<LineReplacement> edits;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    edits.push_back(old_ ? LineReplacement{oldAt_[i], lines[i], false}
                         : LineReplacement{line5_, lines[i], true});
  }
  edits.insert(edits.end(), signatures_.begin(), signatures_.end());
  // A failed write of the output is the runner's to word.
  if (const CopyStatus copy = CopyWithLinesReplaced(reader_, edits, sealed); copy.Failed())
    return copy.ReadFailed() ? Fail(CannotRead(request_.patch, copy.status)) : KitStatus::BadPatch;
  if (!signatures_.empty()) NoteSignatureDropped(errors_, request_.patch);
  return KitStatus::Done;
}

}  // namespace

KitStatus SealPatch(const SealRequest& request, FileSystem& files, TextOutput& sealed,
                    TextOutput& errors, Progress& progress) {
  Sealing sealing(request, files, errors, progress);
  return sealing.Run(sealed);
}

}  // namespace hexmend::kit
