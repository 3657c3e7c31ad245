#include "kit/commands/check_patch.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kit/apply/sorted_proof.h"
#include "kit/check/nearby_search.h"
#include "kit/kit_status.h"
#include "kit/patch_input.h"
#include "kit/records_progress.h"
#include "kit/store/file_sums.h"
#include "kit/store/record_index.h"
#include "kit/store/target_view.h"
#include "patchfile/header.h"
#include "patchfile/line_reader.h"
#include "patchfile/record_interpreter.h"
#include "patchfile/slips.h"
#include "patchfile/sum_lines.h"
#include "patchfile/target_rule.h"
#include "patchfile/writer.h"
#include "platform/binary_file.h"
#include "platform/sha256.h"
#include "platform/shown_text.h"

namespace hexmend::kit {
namespace {

// How far around a mismatched record the old bytes are looked for.
constexpr std::uint64_t kSearchReach = std::uint64_t{64} * 1024;

// Appends the number in decimal, or in upper-case hexadecimal, with no
// format to parse: a report line a record, millions of them.
void AppendNumber(std::string& text, std::uint64_t value, int base = 10) {
  char digits[24];
  char* end = std::to_chars(std::begin(digits), std::end(digits), value, base).ptr;
  for (char* at = digits; at < end; ++at) {
    if (*at >= 'a') *at = static_cast<char>(*at - 'a' + 'A');
  }
  text.append(digits, end);
}

// "line N: warning: SLIP" and its line end.
std::string WarningLine(int line, std::string_view slip) {
  return "line " + std::to_string(line) + ": warning: " + std::string(slip) + "\n";
}

// Mismatched records whose nearby search waits, at most; their report lines
// and those after them wait with them.
constexpr std::size_t kNearbyBatch = 1024;

// Gives each record its verdict and goes on after a mismatch, each record on
// the bytes the ones before it would leave. Where a record's old bytes are
// not at its offset, the nearest place they stand within reach is searched
// for a batch of such records at once; a record that would change bytes a
// waiting search looks at has the batch searched first.
class CheckSink final : public ProvedOnView {
 public:
  CheckSink(TargetView& view, TextOutput& report, std::uint64_t size, ApplyForecast* forecast)
      : ProvedOnView(view), report_(report), nearby_(size, kSearchReach), forecast_(forecast) {}

  std::uint64_t ApplyingCount() const { return applying_; }
  std::uint64_t UnchangingCount() const { return unchanging_; }
  std::uint64_t AlreadyAppliedCount() const { return applied_; }
  std::uint64_t MismatchedCount() const { return mismatched_; }
  // The records apply, as a sorted proof found them.
  void TakeProved(const SortedProof& proof) {
    applying_ = proof.Records();
    forecast_->records = proof.Records();
    forecast_->bytesChanged = proof.BytesChanged();
  }

  // A record's warnings go just before its own report line.
  bool WantsLines() const override { return true; }
  void Read(int line, std::string_view text) override {
    if (text.find('\n') != std::string_view::npos) Warn(line, LineFeedSlip(text));
    if (!text.empty() && text.front() != '#' && MayHoldRecordSlip(text))
      Warn(line, RecordLineSlip(text));
  }

  // Writes what waits: every record's line, with its nearby place; then the
  // warnings read after the last record.
  void Finish() {
    SearchNearby();
    Emit(std::exchange(warnings_, {}));
  }

  bool Comment(std::string_view text) override {
    if (forecast_ == nullptr) return true;
    if (forecast_->comments.size() < ApplyForecast::kShownComments) {
      forecast_->comments.emplace_back(text);
    } else {
      ++forecast_->moreComments;
    }
    return true;
  }

  bool Accept(const PatchRecord& record) override {
    if (ViewFailed()) return false;
    if (!warnings_.empty()) Emit(std::exchange(warnings_, {}));
    const std::uint32_t offset = record.offset;
    line_.assign("line ", 5);  // the same storage for every record's line
    AppendNumber(line_, static_cast<std::uint64_t>(record.line));
    line_.append(": offset ", 9);
    AppendNumber(line_, offset, 16);
    line_.append(": ", 2);
    if (record.oldMatched) {
      if (nearby_.Reaches(offset, record.newBytes.size())) SearchNearby();
      if (!view_.Write(offset, record.newBytes)) return false;
      // Bytes a record leaves as they are (the context around a change)
      // stand on a patched target too: they tell neither verdict.
      ++(std::equal(record.newBytes.begin(), record.newBytes.end(), record.oldBytes.begin(),
                    record.oldBytes.end())
             ? unchanging_
             : applying_);
      if (forecast_ != nullptr) {
        ++forecast_->records;
        for (std::size_t i = 0; i < record.oldBytes.size(); ++i)
          forecast_->bytesChanged += record.oldBytes[i] != record.newBytes[i] ? 1 : 0;
        return !ViewFailed();  // apply's check tells only what fails
      }
      line_.append("applies", 7);
    } else if (std::equal(record.newBytes.begin(), record.newBytes.end(), found_.begin())) {
      ++applied_;
      line_ += "already applied";
    } else {
      ++mismatched_;
      line_ += MismatchText(record.oldBytes, found_);
      // The nearby place goes where the line ends, once searched.
      waiting_ += line_;
      gaps_.push_back({waiting_.size(), nearby_.Add(offset, record.oldBytes), offset});
      waiting_ += '\n';
      if (gaps_.size() >= kNearbyBatch) SearchNearby();
      return !ViewFailed();
    }
    line_ += '\n';
    Emit(line_);
    return !ViewFailed();
  }

 private:
  struct Gap {
    std::size_t at;      // in waiting_
    std::size_t needle;  // in nearby_
    std::uint64_t offset;
  };

  bool ViewFailed() const {
    return view_.TargetFailure().Failed() || view_.ScratchFailure().Failed();
  }

  void Emit(const std::string& text) {
    if (text.empty()) return;
    if (gaps_.empty()) {
      (void)report_.Write(text);
    } else {
      waiting_ += text;
    }
  }

  // Searches the waiting records' windows as the view stands now, and
  // writes their lines.
  void SearchNearby() {
    if (gaps_.empty()) return;
    const bool searched =
        nearby_.Run([this](std::uint64_t at, std::size_t count, std::vector<std::uint8_t>& bytes) {
          return view_.Read(at, count, bytes);
        });
    std::string text;
    std::size_t from = 0;
    for (const Gap& gap : gaps_) {
      text.append(waiting_, from, gap.at - from);
      from = gap.at;
      const std::optional<NearbySearch::Place> place =
          searched ? nearby_.Nearest(gap.needle) : std::nullopt;
      if (place) {
        text += " (found 0x" + HexNumber(place->distance) + " bytes " +
                (place->at > gap.offset ? "later" : "earlier") + ")";
      }
    }
    text.append(waiting_, from);
    waiting_.clear();
    gaps_.clear();
    nearby_.Clear();
    (void)report_.Write(text);
  }

  void Warn(int line, const std::string& slip) {
    if (!slip.empty()) warnings_ += WarningLine(line, slip);
  }

  TextOutput& report_;
  std::string line_;
  std::string warnings_;
  NearbySearch nearby_;
  std::string waiting_;  // report text held for the nearby places
  std::vector<Gap> gaps_;
  std::uint64_t applying_ = 0;
  std::uint64_t unchanging_ = 0;
  std::uint64_t applied_ = 0;
  std::uint64_t mismatched_ = 0;
  ApplyForecast* forecast_;
};

KitStatus Verdict(TextOutput& report, std::string_view verdict, KitStatus status) {
  (void)report.Write("verdict: " + std::string(verdict) + "\n");
  return status;
}

// A failure of the view is check's own, never a verdict on the patch: the
// scratch copy's is told on standard error with no verdict, the target's as
// a target that cannot be read.
std::optional<KitStatus> ViewFailure(const TargetView& view, TextOutput& report,
                                     TextOutput& errors) {
  if (view.ScratchFailure().Failed()) {
    return Complain(errors, ScratchFailed(view.ScratchFailure()), KitStatus::BadPatch);
  }
  if (view.TargetFailure().Failed())
    return Verdict(report, "target unreadable", KitStatus::BadPatch);
  return std::nullopt;
}

// Whether the target is what the records make: undone from the last to the
// first, each record must find its new bytes, as the records after it left
// the target. This holds for chained records, where a later record changes
// bytes an earlier one wrote.
bool IsAlreadyApplied(TargetView& view, LineReader& reader, const RecordIndex& index,
                      std::int32_t expectedSize, bool& unreadable) {
  bool applied = true;
  std::vector<std::uint8_t> found;
  const bool intact = index.VisitBackwards(reader, expectedSize, [&](const KeptRecord& record) {
    if (!view.Read(record.offset, record.count, found) ||
        !std::equal(found.begin(), found.end(), record.New().begin(), record.New().end())) {
      return applied = false;
    }
    return applied = view.Write(record.offset, record.Old());
  });
  if (!intact) unreadable = true;
  return intact && applied;
}

// The patch as its records are read: its name, line 4, and its sums.
struct CheckedPatch {
  std::string name;
  std::int32_t expectedSize;
  std::optional<PatchSums> sums;
  std::uint64_t size = 0;  // of the patch file, 0 for standard input
  Progress* progress = nullptr;
  ApplyForecast* forecast = nullptr;
};

// Whether the target's permission bits let no one write it.
bool NoOneMayWrite(FileSystem& files, TargetFile& target) {
  FileInfo info;
  bool exists = false;
  return target.Directory() != kNoDirectory &&
         !files.DescribeName(target.Directory(), target.File().Name(), info, exists).Failed() &&
         exists && (info.mode & 0222) == 0;
}

// What keeps hexmend from opening the target, which its own words leave out.
std::string NotFoundCause(FileSystem& files, TargetFile& target) {
  const IoStatus status = target.NotFoundStatus();
  switch (status.code) {
    case 0: return "the working copy itself";
    case ENOENT:
    case ENOTDIR: return "no such file";
    case ETXTBSY: return "the file is busy: a running program";
    case EROFS:
    case EPERM: return "read-only";  // a read-only mount, an immutable or append-only file
    case EACCES: return NoOneMayWrite(files, target) ? "read-only" : "permission denied";
    case EISDIR: return "a directory";
    case ENXIO: return "not a regular file";
    case EWOULDBLOCK: return "locked by another program";
    default: break;
  }
  std::string message = MessageOf(status);
  if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z')
    message[0] = static_cast<char>(message[0] - 'A' + 'a');
  return message;
}

// What hexmend would say of a target it refuses, and check's verdict.
KitStatus Refused(FileSystem& files, TextOutput& report, TargetFile& target,
                  TargetVerdict verdict) {
  if (target.StopStatus().Failed()) {
    char number[8];
    std::snprintf(number, sizeof number, "%03u", unsigned{target.StopStatus().code});
    (void)report.Write("hexmend would stop: Runtime error " + std::string(number) + " (" +
                       MessageOf(target.StopStatus()) + ")\n");
  } else if (verdict == TargetVerdict::NotFound) {
    (void)report.Write("hexmend would stop: " + target.Refusal() + " (" +
                       NotFoundCause(files, target) + ")\n");
  } else {
    (void)report.Write(target.Refusal() + "\n");
  }
  return Verdict(report, "would be refused", KitStatus::WouldRefuse);
}

// What the records alone say of the target, before any sums.
struct RecordsVerdict {
  KitStatus status;
  std::string_view words;
  // Of a sealed patch that applies: the target's sum and its result's,
  // through the view with the records applied.
  std::optional<FileSumsOut> sums;
  bool noRecords = false;
};

// The records' verdict, once the target is open and of the right size; a
// status when check could not reach one, its report and complaint written.
std::variant<RecordsVerdict, KitStatus> CheckRecords(FileSystem& files, LineReader& reader,
                                                     const CheckedPatch& patch, BinaryFile& target,
                                                     std::uint64_t size, TextOutput& report,
                                                     TextOutput& errors) {
  // The forward view and its sink go before the backward reading makes a
  // view of its own; the index uses the sink only while the records are fed.
  std::optional<TargetView> view(std::in_place, files, target.Handle(), size);
  std::optional<CheckSink> sink(std::in_place, *view, report, size, patch.forecast);
  RecordsOutcome read;
  // apply's check proves the records in sorted batches first; records that
  // do not all apply are read again in file order, for check's report.
  bool proved = false;
  if (patch.forecast != nullptr) {
    const std::uint64_t start = reader.Position();
    SortedProof proof(*view, *sink, size);
    read = FeedRecords(reader, proof, patch.expectedSize, FirstRecordLine(patch.sums));
    proved = read.end == RecordsEnd::PatchEnd && !proof.GaveUp();
    if (proved) {
      sink->TakeProved(proof);
    } else {
      reader.MoveTo(start);
      patch.forecast->ForgetRecords();
      sink.reset();
      view.emplace(files, target.Handle(), size);
      sink.emplace(*view, report, size, patch.forecast);
    }
  }
  RecordsProgress told(*sink, reader, patch.size, *patch.progress);
  RecordIndex index(told);
  if (!proved) read = FeedRecords(reader, index, patch.expectedSize, FirstRecordLine(patch.sums));
  sink->Finish();
  if (const std::optional<KitStatus> failed = ViewFailure(*view, report, errors)) return *failed;
  if (read.end == RecordsEnd::ReadError) {
    (void)report.Write("line " + std::to_string(read.line) + ": the patch file cannot be read\n");
    return Verdict(report, "faulty patch", KitStatus::BadPatch);
  }
  if (read.end == RecordsEnd::Fault) {
    (void)report.Write("line " + std::to_string(read.line) + ": " + std::string(read.fault) + "\n");
    return Verdict(report, "faulty patch", KitStatus::BadPatch);
  }
  const std::uint64_t mismatched = sink->MismatchedCount();
  const std::uint64_t applying = sink->ApplyingCount();
  const std::uint64_t applied = sink->AlreadyAppliedCount();
  const std::uint64_t unchanging = sink->UnchangingCount();
  // Records that apply to a sealed patch's file must give its result, as
  // hexmend requires: both sums in one pass, the result through the view.
  std::optional<FileSumsOut> sums;
  if (patch.sums && mismatched == 0 && applied == 0) {
    sums.emplace();
    if (SumFile(files, target.Handle(), size, &*view, *sums, *patch.progress).Failed()) {
      if (const std::optional<KitStatus> failed = ViewFailure(*view, report, errors))
        return *failed;
      return Verdict(report, "target unreadable", KitStatus::BadPatch);
    }
  }
  sink.reset();
  view.reset();
  if (patch.sums) {
    const std::uint64_t records = mismatched + applying + applied + unchanging;
    const std::string name = patch.name + ": ";
    if (records < patch.sums->records) {
      Complain(errors,
               name + "the patch ends early: " + std::to_string(records) + " of " +
                   std::to_string(patch.sums->records) + " records",
               KitStatus::BadPatch);
      return Verdict(report, "faulty patch", KitStatus::BadPatch);
    }
    if (records > patch.sums->records) {
      Complain(errors, name + "has more records than its #records line says", KitStatus::BadPatch);
      return Verdict(report, "faulty patch", KitStatus::BadPatch);
    }
  }
  if (mismatched == 0 && applied == 0)
    return RecordsVerdict{KitStatus::Done, "applies", sums, applying + unchanging == 0};
  if (mismatched == 0 && applying == 0)
    return RecordsVerdict{KitStatus::AlreadyApplied, "already applied", std::nullopt, false};
  TargetView backwards(files, target.Handle(), size);
  bool unreadable = false;
  const bool alreadyApplied =
      IsAlreadyApplied(backwards, reader, index, patch.expectedSize, unreadable);
  if (const std::optional<KitStatus> failed = ViewFailure(backwards, report, errors))
    return *failed;
  if (unreadable) return Verdict(report, "target unreadable", KitStatus::BadPatch);
  if (alreadyApplied) {
    (void)report.Write("the records are chained, and the target is what they make\n");
    return RecordsVerdict{KitStatus::AlreadyApplied, "already applied", std::nullopt, false};
  }
  return RecordsVerdict{KitStatus::WouldRefuse, "would be refused", std::nullopt, false};
}

// The records' verdict, and with sum lines, the whole target's sum against
// them: a target the records apply to whose sum is not the one they were
// made for, or an applied one whose sum is not the result's, is status 4.
KitStatus Conclude(FileSystem& files, const RecordsVerdict& records, const CheckedPatch& patch,
                   BinaryFile& target, std::uint64_t size, TextOutput& report, TextOutput& errors) {
  // Legal, but a patch that changes nothing is rarely what was meant.
  const auto conclude = [&](std::string_view words, KitStatus status) {
    if (patch.forecast != nullptr && status == KitStatus::Done) return status;
    if (records.noRecords) {
      (void)report.Write(
          "warning: the patch has no records: hexmend would replace the target with a copy of "
          "itself\n");
    }
    return Verdict(report, words, status);
  };
  if (!patch.sums) return conclude(records.words, records.status);
  FileSumsOut sums;
  if (records.sums) {
    sums = *records.sums;
  } else if (SumFile(files, target.Handle(), size, nullptr, sums, *patch.progress).Failed()) {
    return Verdict(report, "target unreadable", KitStatus::BadPatch);
  }
  const Sha256Sum& sum = sums.file;
  const auto said = [&](std::string_view which, const Sha256Sum& expected) {
    const bool matches = sum == expected;
    if (matches && patch.forecast != nullptr && records.status == KitStatus::Done) return true;
    (void)report.Write("sha256 " + std::string(which) + ": " + (matches ? "matches" : "differs") +
                       "\n");
    return matches;
  };
  const bool before = said("before", patch.sums->before);
  if (records.status == KitStatus::AlreadyApplied && !said("after", patch.sums->after))
    return Verdict(report, "applied, but the result differs", KitStatus::SumsDiffer);
  if (records.status == KitStatus::Done && !before)
    return conclude("applies to a different file", KitStatus::SumsDiffer);
  if (records.sums && sums.view != patch.sums->after) {
    (void)report.Write("sha256 after: differs\n");
    Complain(errors, patch.name + ": the records do not give the sealed result",
             KitStatus::BadPatch);
    return Verdict(report, "faulty patch", KitStatus::BadPatch);
  }
  return conclude(records.words, records.status);
}

// The header's warnings, lines 1 to 4 as far as they were read.
std::string HeaderWarnings(const ShortText& signature, const ShortText& description,
                           const TargetFile& target) {
  std::string warnings;
  const std::string_view lines[] = {signature.View(), description.View(), target.TargetLine(),
                                    target.SizeLine()};
  for (int line = 1; line <= 4; ++line) {
    if (const std::string slip = LineFeedSlip(lines[line - 1]); !slip.empty())
      warnings += WarningLine(line, slip);
  }
  if (target.Measured()) {
    if (const std::string slip = SizeSlip(target.SizeLine()); !slip.empty())
      warnings += WarningLine(4, slip);
  }
  return warnings;
}

}  // namespace

KitStatus CheckPatch(const CheckRequest& request, FileSystem& files, TextOutput& report,
                     TextOutput& errors, Progress& progress) {
  LineReader reader(files);
  if (const std::string problem = OpenPatch(files, request.patch, reader); !problem.empty())
    return Complain(errors, problem, KitStatus::BadPatch);
  return CheckOpenPatch(request, reader, files, report, errors, progress);
}

KitStatus CheckOpenPatch(const CheckRequest& request, LineReader& reader, FileSystem& files,
                         TextOutput& report, TextOutput& errors, Progress& progress) {
  // apply's check takes no key, and says nothing of a signature.
  ApplyForecast* const forecast = request.forecast;
  if (forecast == nullptr) {
    (void)report.Write("patch: " + ShownText(request.patch) + "\n");
    if (const auto stop =
            ReportSignature(request.patch, request.signature, files, reader, report, errors))
      return *stop;
  }
  ShortText signature;
  ShortText description;
  std::string_view fault = ReadSignature(reader, &signature);
  if (fault.empty()) fault = ReadDescription(reader, description);
  if (forecast != nullptr) {
    forecast->description = description.View();
    forecast->lineThree = reader.Position();
  }
  TargetFile target(files);
  const TargetVerdict verdict =
      fault.empty() ? target.Open(reader, request.target ? &*request.target : nullptr)
                    : TargetVerdict::HeaderFault;
  const std::string warnings = HeaderWarnings(signature, description, target);
  if (verdict == TargetVerdict::HeaderFault) {
    (void)report.Write(warnings + (fault.empty() ? target.Refusal() : std::string(fault)) + "\n");
    return Verdict(report, "faulty patch", KitStatus::BadPatch);
  }
  if (forecast == nullptr) (void)report.Write("target: " + ShownText(target.Name()) + "\n");
  if (target.Measured() && (forecast == nullptr || verdict == TargetVerdict::WrongSize)) {
    (void)report.Write("expected size: " + std::to_string(target.ExpectedSize()) +
                       ", actual size: " + std::to_string(target.Info().size) + "\n");
  }
  (void)report.Write(warnings);
  if (verdict != TargetVerdict::Accepted) return Refused(files, report, target, verdict);
  CheckedPatch patch{request.patch, target.ExpectedSize(), std::nullopt, 0, &progress, forecast};
  if (FileInfo info; request.patch != "-" && !reader.Describe(info).Failed())
    patch.size = info.size;
  if (!request.noSums) {
    int lookalike = 0;
    if (ReadSumLines(reader, patch.sums, nullptr, &lookalike).Failed()) {
      (void)report.Write("line 5: the patch file cannot be read\n");
      return Verdict(report, "faulty patch", KitStatus::BadPatch);
    }
    if (patch.sums && !Sha256::Problem().empty())
      return Complain(errors, Sha256::Problem(), KitStatus::BadPatch);
    if (lookalike != 0) {
      (void)report.Write(WarningLine(
          lookalike, "this looks like a sum line but is not one: the patch is not sealed"));
    }
  }
  const auto records =
      CheckRecords(files, reader, patch, target.File(), target.Info().size, report, errors);
  if (const auto* status = std::get_if<KitStatus>(&records)) return *status;
  if (forecast != nullptr) {
    forecast->name = target.Name();
    forecast->target = target.Info();
  }
  return Conclude(files, std::get<RecordsVerdict>(records), patch, target.File(),
                  target.Info().size, report, errors);
}

}  // namespace hexmend::kit
