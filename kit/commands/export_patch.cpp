#include "kit/commands/export_patch.h"

#include <cerrno>
#include <vector>

#include "kit/foreign/changed_bytes.h"
#include "kit/foreign/crc32.h"
#include "kit/foreign/encoders.h"
#include "kit/patch_input.h"
#include "kit/records_progress.h"
#include "kit/store/file_sums.h"
#include "kit/store/target_view.h"
#include "patchfile/line_reader.h"
#include "patchfile/preamble.h"
#include "patchfile/record_interpreter.h"
#include "patchfile/writer.h"

namespace hexmend::kit {
namespace {

// Logs every record's bytes; without ORIGINAL, old bytes are proved only
// against the size the patch gives.
class LoggingSink final : public SizeProvedSink {
 public:
  LoggingSink(std::uint64_t size, ByteLog& log) : SizeProvedSink(size), log_(log) {}
  bool Accept(const PatchRecord& record) override {
    log_.Add(record.offset, record.oldBytes, record.newBytes);
    return true;
  }

 private:
  ByteLog& log_;
};

// With ORIGINAL, the records apply to a view of it, stopping at the first
// whose old bytes are not there, as seal does.
class ProvingSink final : public AppliedOnView {
 public:
  ProvingSink(TargetView& view, ByteLog& log) : AppliedOnView(view), log_(log) {}

 private:
  void Applied(const PatchRecord& record) override {
    log_.Add(record.offset, record.oldBytes, record.newBytes);
  }
  ByteLog& log_;
};

// ORIGINAL's CRC32 and the view's, read once in order.
IoStatus CrcsOf(FileSystem& files, FileId file, std::uint64_t size, TargetView& view,
                FileCrcs& crcs) {
  constexpr std::size_t kBlock = std::size_t{256} * 1024;
  std::vector<std::uint8_t> block(kBlock);
  std::vector<std::uint8_t> viewed;
  Crc32 before;
  Crc32 after;
  for (std::uint64_t position = 0; position < size;) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - position));
    std::size_t got = 0;
    if (const IoStatus status = files.Read(file, position, std::span(block).first(wanted), got);
        status.Failed() || got == 0) {
      return status.Failed() ? status : StatusFromErrno(EIO);
    }
    before.Update(std::span(block).first(got));
    if (!view.Read(position, got, viewed)) return StatusFromErrno(EIO);  // the view says why
    after.Update(viewed);
    position += got;
  }
  crcs = {before.Value(), after.Value()};
  return kIoOk;
}

class Exporting {
 public:
  Exporting(const ExportRequest& request, FileSystem& files, TextOutput& errors, Progress& progress)
      : request_(request), files_(files), errors_(errors), progress_(progress), reader_(files) {}
  Exporting(const Exporting&) = delete;
  Exporting& operator=(const Exporting&) = delete;

  KitStatus Run(TextOutput& out);

 private:
  KitStatus Fail(const std::string& message, KitStatus status = KitStatus::BadPatch) {
    return Complain(errors_, message, status);
  }
  KitStatus ReadHeader();
  KitStatus ReadRecords(ByteLog& log);
  KitStatus ReadOnOriginal(ByteLog& log);
  KitStatus Write(const std::vector<CoveredByte>& covered, TextOutput& out);
  std::string NotTheFile() const { return NotTheFileOf(*request_.from, request_.patch); }

  const ExportRequest& request_;
  FileSystem& files_;
  TextOutput& errors_;
  Progress& progress_;
  LineReader reader_;
  Preamble preamble_;
  InputFile original_{files_};
  FileCrcs crcs_;
};

KitStatus Exporting::ReadHeader() {
  if (const std::string problem = OpenPatch(files_, request_.patch, reader_); !problem.empty())
    return Fail(problem);
  const PreambleRead read = ReadPreamble(reader_, preamble_);
  if (!read.headerFault.empty()) return Fail(request_.patch + ": " + std::string(read.headerFault));
  if (!preamble_.header.sizeIsValid || preamble_.header.size < 0)
    return Fail(request_.patch + ": line 4 is not a size");
  if (read.sumsUnreadable) return Fail(CannotReadToTheEnd(request_.patch));
  return KitStatus::Done;
}

KitStatus Exporting::ReadRecords(ByteLog& log) {
  LoggingSink sink(preamble_.Size(), log);
  const RecordsOutcome read =
      FeedRecords(reader_, sink, preamble_.header.size, preamble_.FirstRecordLine());
  if (const std::string problem = RecordsProblem(request_.patch, read); !problem.empty())
    return Fail(problem);
  return KitStatus::Done;
}

// The records proved on ORIGINAL, and where the patch is sealed, ORIGINAL's
// sum against the one it gives before.
KitStatus Exporting::ReadOnOriginal(ByteLog& log) {
  std::uint64_t size = 0;
  if (const std::string problem = original_.Open(*request_.from, size); !problem.empty())
    return Fail(problem);
  if (size != preamble_.Size()) {
    return Fail(NotTheFile() + "it has " + std::to_string(size) + " bytes, the patch expects " +
                    std::to_string(preamble_.Size()),
                KitStatus::WrongOriginal);
  }
  TargetView view(files_, original_.Handle(), size);
  ProvingSink sink(view, log);
  FileInfo patch;
  const std::uint64_t patchSize =
      request_.patch != "-" && !reader_.Describe(patch).Failed() ? patch.size : 0;
  RecordsProgress told(sink, reader_, patchSize, progress_);
  const RecordsOutcome read =
      FeedRecords(reader_, told, preamble_.header.size, preamble_.FirstRecordLine());
  const auto viewFailure = [&]() -> std::optional<KitStatus> {
    if (view.ScratchFailure().Failed()) return Fail(ScratchFailed(view.ScratchFailure()));
    if (view.TargetFailure().Failed())
      return Fail(CannotRead(*request_.from, view.TargetFailure()));
    return std::nullopt;
  };
  if (const auto failed = viewFailure()) return *failed;
  if (const std::string problem = RecordsProblem(request_.patch, read); !problem.empty())
    return Fail(problem);
  if (!sink.Mismatch().empty())
    return Fail(NotTheFile() + sink.Mismatch(), KitStatus::WrongOriginal);
  if (preamble_.sums) {
    FileSumsOut sums;
    if (const IoStatus status = SumFile(files_, original_.Handle(), size, nullptr, sums, progress_);
        status.Failed()) {
      return Fail(CannotRead(*request_.from, status));
    }
    if (sums.file != preamble_.sums->before)
      return Fail(NotTheFile() + "its SHA-256 is not the one the patch was sealed with",
                  KitStatus::WrongOriginal);
  }
  if (const IoStatus status = CrcsOf(files_, original_.Handle(), size, view, crcs_);
      status.Failed()) {
    if (const auto failed = viewFailure()) return *failed;
    return Fail(CannotRead(*request_.from, status));
  }
  return KitStatus::Done;
}

KitStatus Exporting::Write(const std::vector<CoveredByte>& covered, TextOutput& out) {
  std::string bytes;
  if (request_.format == ForeignFormat::Ups) {
    bytes = EncodeUps(covered, preamble_.Size(), crcs_);
  } else if (request_.format == ForeignFormat::Bps) {
    bytes = EncodeBps(covered, preamble_.Size(), crcs_);
  } else {
    const ValueBefore valueBefore = [&](std::uint64_t offset) -> std::optional<std::uint8_t> {
      std::uint8_t byte = 0;
      std::size_t got = 0;
      if (!request_.from ||
          files_.Read(original_.Handle(), offset, std::span(&byte, 1), got).Failed() || got != 1) {
        return std::nullopt;
      }
      return byte;
    };
    IpsEncoded encoded =
        EncodeIps(covered, request_.format == ForeignFormat::Ips ? kIps : kIps32, valueBefore);
    if (!encoded.problem.empty())
      return Fail(request_.patch + ": " + encoded.problem, KitStatus::Failed);
    bytes = std::move(encoded.bytes);
    Complain(errors_,
             "note: " + std::string(FormatName(request_.format)) +
                 " keeps no old bytes, size or sums: the patch written writes into any file it "
                 "is given",
             KitStatus::Done);
  }
  (void)out.Write(bytes);
  return KitStatus::Done;
}

KitStatus Exporting::Run(TextOutput& out) {
  const bool checked =
      request_.format == ForeignFormat::Ups || request_.format == ForeignFormat::Bps;
  if (checked && !request_.from) {
    return Fail("--format " +
                    std::string(checked && request_.format == ForeignFormat::Ups ? "ups" : "bps") +
                    " needs --from ORIGINAL: the patch carries the CRC32s of the file before and "
                    "after",
                KitStatus::Usage);
  }
  if (const KitStatus status = ReadHeader(); status != KitStatus::Done) return status;
  ByteLog log;
  const KitStatus read = request_.from ? ReadOnOriginal(log) : ReadRecords(log);
  if (read != KitStatus::Done) return read;
  const std::vector<CoveredByte> covered = log.Settle();
  // Only without ORIGINAL: with it, the records' old bytes were each proved.
  if (const std::optional<std::uint32_t> at = log.Contradiction()) {
    return Fail(request_.patch + ": offset " + HexNumber(*at) +
                ": a record's old bytes contradict the records before it");
  }
  return Write(covered, out);
}

}  // namespace

KitStatus ExportPatch(const ExportRequest& request, FileSystem& files, TextOutput& out,
                      TextOutput& errors, Progress& progress) {
  Exporting exporting(request, files, errors, progress);
  return exporting.Run(out);
}

}  // namespace hexmend::kit
