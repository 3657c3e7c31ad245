#include "kit/commands/relocate_patch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <vector>

#include "kit/patch_input.h"
#include "kit/relocate/byte_search.h"
#include "kit/relocate/confirmation.h"
#include "kit/relocate/context_match.h"
#include "kit/relocate/evidence.h"
#include "kit/relocate/file_map.h"
#include "kit/relocate/groups.h"
#include "kit/relocate/outcome.h"
#include "kit/relocate/placement.h"
#include "kit/relocate/refusal_text.h"
#include "kit/relocate/scoring.h"
#include "kit/relocate/search_plan.h"
#include "kit/relocate/target_proof.h"
#include "kit/sign/signed_files.h"
#include "kit/store/file_sums.h"
#include "kit/store/target_view.h"
#include "patchfile/fields.h"
#include "patchfile/header.h"
#include "patchfile/preamble.h"
#include "patchfile/record_interpreter.h"
#include "patchfile/sum_lines.h"
#include "patchfile/writer.h"
#include "platform/binary_file.h"
#include "platform/sha256.h"
#include "platform/shown_text.h"

namespace hexmend::kit {
namespace {

class Relocation {
 public:
  Relocation(const RelocateRequest& request, FileSystem& files, TextOutput& report,
             Progress& progress)
      : request_(request), files_(files), report_(report), original_(files), progress_(progress) {}
  Relocation(const Relocation&) = delete;
  Relocation& operator=(const Relocation&) = delete;

  KitStatus Run(TextOutput& patch);
  bool Wrote() const { return wrote_; }

 private:
  KitStatus Fail(const std::string& message, KitStatus status) {
    return Complain(report_, message, status);
  }
  void Say(const std::string& line) { (void)report_.Write(line + "\n"); }

  KitStatus ReadPatch();
  // Proves ORIGINAL, searches, and decides each group's place.
  KitStatus Place();
  KitStatus OpenTarget();
  KitStatus OpenOriginal();
  void BoundCountsByFiles();
  // Forms the groups and their blocks; false, said, when a record
  // contradicts the records before it.
  bool FormGroups();
  // Reads ORIGINAL once: the map of how it moved into TARGET, its sum, the
  // bytes around the groups; and proves it is the patch's original.
  KitStatus ProveOriginal();
  // The search, then the map's end, once the search's tables are freed.
  KitStatus Search();
  // Searches TARGET, sampling it for the map.
  KitStatus SearchTarget();
  void Decide();
  // The steps that read TARGET once the search has decided.
  KitStatus ProveInTarget();
  Placing ForPlacing() { return {groups_, blocks_, SearchedRecords(), placements_}; }
  // The records as the search places them.
  const std::vector<Record>& SearchedRecords() const {
    return cutRecords_.empty() ? patch_.records : cutRecords_;
  }
  FileProbe TargetProbe() { return {files_, target_.Handle(), targetSize_}; }
  // A failed read of TARGET, said.
  KitStatus TargetFailed(IoStatus status) {
    return Fail(CannotRead(request_.target, status), KitStatus::BadPatch);
  }
  Relocated Outcome() const {
    return {patch_.records, groups_, groupOf_, placements_, contextTaken_};
  }
  KitStatus ResealFor();

  RelocateRequest request_;
  Limits limits_;  // the request's counts, bounded by the files
  FileSystem& files_;
  TextOutput& report_;
  LineReader* reader_ = nullptr;
  // The patch as read.
  struct {
    PatchHeader header;
    std::optional<PatchSums> sums;  // of a sealed patch, rewritten for TARGET
    SumLinePositions sumsAt{};
    std::vector<Record> records;
    // Where the records' text starts, and where each one's ends; a record's
    // text takes the comments just before it.
    std::uint64_t recordsFrom = 0;
    std::vector<std::uint64_t> recordEnds;
    std::vector<LineReplacement> signatures;  // left out of the new patch
  } patch_;
  // The files read.
  InputFile target_{files_};
  BinaryFile original_;
  std::uint64_t targetSize_ = 0;
  // What came of it.
  std::uint64_t placed_ = 0;  // records placed, as the report counts them
  bool wrote_ = false;
  // The stages' data: the groups, their blocks and ORIGINAL's bytes around
  // them, the map, the search's tallies, then the places.
  Grouping grouping_;
  std::vector<Group>& groups_ = grouping_.groups;
  std::vector<std::size_t> groupOf_;  // by record
  std::vector<std::uint8_t> originalBytes_;
  std::vector<Block> blocks_;
  std::optional<FileMap> map_;  // with ORIGINAL
  std::optional<Scorer> scorer_;
  std::optional<Scorer> byContext_;  // the candidates of groups' changed runs
  std::vector<Placement> placements_;
  std::vector<std::uint8_t> contextTaken_;  // by record
  // With ORIGINAL, the records cut to their changed bytes, if any carries
  // context: ORIGINAL holds their context.
  std::vector<Record> cutRecords_;
  Progress& progress_;
};

KitStatus Relocation::ReadPatch() {
  Preamble preamble;
  const PreambleRead read = ReadPreamble(*reader_, preamble);
  if (!read.headerFault.empty()) {
    Say(std::string(read.headerFault));
    return KitStatus::BadPatch;
  }
  patch_.header = preamble.header;
  patch_.sums = preamble.sums;
  patch_.sumsAt = preamble.sumsAt;
  if (!patch_.header.sizeIsValid || patch_.header.size < 0)
    return Fail(request_.patch + ": line 4 is not a size", KitStatus::BadPatch);
  if (read.sumsUnreadable) return Fail(CannotReadToTheEnd(request_.patch), KitStatus::BadPatch);
  return KitStatus::Done;
}

KitStatus Relocation::OpenTarget() {
  Say("target: " + ShownText(request_.target));
  if (const std::string problem = target_.Open(request_.target, targetSize_); !problem.empty()) {
    return Fail(problem, KitStatus::BadPatch);
  }
  Say("expected size: " + std::to_string(patch_.header.size) +
      ", actual size: " + std::to_string(targetSize_));
  if (targetSize_ > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return Fail(request_.target + " is larger than a patch can describe", KitStatus::BadPatch);
  return KitStatus::Done;
}

// The request's counts, bounded by the files.
void Relocation::BoundCountsByFiles() {
  const std::uint64_t largest =
      std::max<std::uint64_t>(targetSize_, static_cast<std::uint64_t>(patch_.header.size));
  Limits given = request_;
  given.withOriginal = request_.original.has_value();
  limits_ = given.BoundedBy(largest);
}

KitStatus Relocation::OpenOriginal() {
  if (!request_.original) return KitStatus::Done;
  Say("original: " + ShownText(*request_.original));
  original_.Bind(*request_.original);
  if (const IoStatus status = original_.OpenRegularForReading(); status.Failed()) {
    return Fail(CannotRead(*request_.original, status), KitStatus::BadPatch);
  }
  return KitStatus::Done;
}

bool Relocation::FormGroups() {
  if (request_.original && AnyEndsInContext(patch_.records))
    cutRecords_ = CutToChanges(patch_.records);
  // Records that change nothing at all are placed as they are.
  if (std::all_of(cutRecords_.begin(), cutRecords_.end(),
                  [](const Record& record) { return record.count == 0; }))
    cutRecords_.clear();
  if (const Record* contradicting = kit::FormGroups(SearchedRecords(), grouping_)) {
    Say(RecordPlace(contradicting->line, contradicting->offset) +
        "its old bytes contradict the records before it");
    return false;
  }
  blocks_ = FormBlocks(groups_, limits_.span);
  scorer_.emplace(groups_.size(), limits_.minMatch, limits_.maxPlaces);
  // Only without ORIGINAL are groups placed by their changed runs.
  byContext_.emplace(request_.original ? 0 : groups_.size(), kLoneMoveBytes, limits_.maxPlaces);
  contextTaken_.assign(patch_.records.size(), 0);
  groupOf_.resize(patch_.records.size());
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    for (const std::size_t r : groups_[g].records) groupOf_[r] = g;
  }
  FollowNearestGroups(SearchedRecords(), patch_.records, groups_, groupOf_);
  return true;
}

// ORIGINAL's bytes around each group are enough for its context and the
// windows a short group is searched through.
KitStatus Relocation::ProveOriginal() {
  if (!request_.original) return KitStatus::Done;
  const std::string notIt = NotTheFileOf(*request_.original, request_.patch);
  std::uint64_t size = 0;
  if (const IoStatus status = original_.Size(size); status.Failed())
    return Fail(CannotRead(*request_.original, status), KitStatus::BadPatch);
  if (size != static_cast<std::uint64_t>(patch_.header.size)) {
    return Fail(notIt + "it has " + std::to_string(size) + " bytes, the patch expects " +
                    std::to_string(patch_.header.size),
                KitStatus::WrongOriginal);
  }
  // One pass over ORIGINAL: the map's samples, the sum a sealed patch names
  // its original by, and the groups' bytes, each range once.
  const OriginalRanges ranges =
      RangesAround(groups_,
                   std::max({limits_.context, limits_.minMatch,
                             FarthestReach(patch_.records, groups_, groupOf_)}),
                   size);
  originalBytes_.assign(ranges.total, 0);
  map_.emplace(size, targetSize_);
  Sha256 sum;
  if (patch_.sums && !sum.Ready())
    return Fail(CannotRead(*request_.original, StatusFromErrno(ELIBACC)), KitStatus::BadPatch);
  std::size_t next = 0;  // the first range not yet whole
  FilePass pass(kSampleBytes);
  const IoStatus status = pass.Run(
      files_, original_.Handle(), size, {{0, size}},
      [&](const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from, std::uint64_t to,
          std::uint64_t, const PassWindow&) {
        map_->SampleOriginal(bytes, start, from, to, size);
        if (patch_.sums) sum.Update({bytes + (from - start), static_cast<std::size_t>(to - from)});
        for (; next < ranges.spans.size() && ranges.spans[next].first < to; ++next) {
          const auto [first, end] = ranges.spans[next];
          const std::uint64_t at = std::max(first, from);
          std::copy(bytes + (at - start), bytes + (std::min(end, to) - start),
                    originalBytes_.begin() +
                        static_cast<std::ptrdiff_t>(ranges.keptAt[next] + (at - first)));
          if (end > to) break;  // the rest comes with the next chunk
        }
      },
      progress_);
  if (status.Failed()) return Fail(CannotRead(*request_.original, status), KitStatus::BadPatch);
  map_->EndOriginal();
  if (patch_.sums && sum.Final() != patch_.sums->before)
    return Fail(notIt + "its sha256 is not the seal's", KitStatus::WrongOriginal);
  LendOriginal(ranges, originalBytes_, groups_);
  Mismatch mismatch = FirstMismatchWithOriginal(groups_, SearchedRecords());
  if (!cutRecords_.empty()) {
    // Said of the record as the patch gives it, whose context ORIGINAL holds too.
    if (mismatch.record)
      mismatch = WholeRecordMismatch(mismatch, cutRecords_, patch_.records, groups_, groupOf_);
    Mismatch context = FirstContextMismatch(patch_.records, groups_, groupOf_);
    if (context.record && (!mismatch.record || context.record->line < mismatch.record->line))
      mismatch = std::move(context);
  }
  if (mismatch.record)
    return Fail(notIt + RecordPlace(mismatch.record->line, mismatch.record->offset) +
                    MismatchText(mismatch.record->Old(), mismatch.found),
                KitStatus::WrongOriginal);
  return KitStatus::Done;
}

KitStatus Relocation::Search() {
  if (const KitStatus status = SearchTarget(); status != KitStatus::Done) return status;
  if (map_) map_->EndTarget();
  return KitStatus::Done;
}

KitStatus Relocation::SearchTarget() {
  SearchPlan plan = PlanSearch(groups_, blocks_, limits_);
  const std::size_t firstRun = AddChangedRuns(groups_, limits_, plan);
  HitScorer hits(groups_, blocks_, std::move(plan.searched), *scorer_, limits_);
  hits.ScoreChangedRuns(firstRun, *byContext_);
  ByteSearch search(std::move(plan.strings), kBlockExtent + limits_.context);
  search.SettleRuns([&](std::size_t string, std::uint64_t first, std::uint64_t count) {
    return hits.Settle(string, first, count);
  });
  if (map_) {
    search.ShowChunks(
        [&](const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from, std::uint64_t to) {
          map_->SampleTarget(bytes, start, from, to, targetSize_);
        });
  }
  const IoStatus status = search.Run(
      files_, target_.Handle(), targetSize_,
      [&](std::size_t string, std::uint64_t at, const PassWindow& window) {
        return hits.OnHit(string, at, window);
      },
      progress_);
  if (status.Failed()) return Fail(CannotRead(request_.target, status), KitStatus::BadPatch);
  return KitStatus::Done;
}

void Relocation::Decide() {
  placements_.assign(groups_.size(), {});
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const Group& group = groups_[g];
    placements_[g] =
        kit::Decide((*scorer_)[g], {.withOriginal = request_.original.has_value(),
                                    .blockHasSeed = blocks_[group.block].hasSeed,
                                    .isSeed = group.IsSeed(),
                                    .start = group.start,
                                    .minMatch = limits_.minMatch,
                                    .map = map_ ? map_->BandAround(group.start) : std::nullopt});
  }
}

// A sealed patch's sums become TARGET's: the file as it stands, and with the
// relocated records applied, read a second time.
KitStatus Relocation::ResealFor() {
  if (!patch_.sums) return KitStatus::Done;
  TargetView view(files_, target_.Handle(), targetSize_);
  for (std::size_t r = 0; r < patch_.records.size(); ++r) {
    const Placement& placement = placements_[groupOf_[r]];
    if (placement.why != Refusal::None) continue;
    if (!view.Write(MovedOffset(patch_.records[r], placement), patch_.records[r].New())) break;
  }
  FileSumsOut sums;
  const IoStatus status = SumFile(files_, target_.Handle(), targetSize_, &view, sums);
  if (view.ScratchFailure().Failed()) {
    return Fail(ScratchFailed(view.ScratchFailure()), KitStatus::BadPatch);
  }
  if (status.Failed()) return Fail(CannotRead(request_.target, status), KitStatus::BadPatch);
  patch_.sums = PatchSums{sums.file, sums.view, placed_};
  return KitStatus::Done;
}

KitStatus Relocation::Place() {
  if (const KitStatus status = ProveOriginal(); status != KitStatus::Done) return status;
  if (const KitStatus status = Search(); status != KitStatus::Done) return status;
  Decide();
  return ProveInTarget();
}

KitStatus Relocation::ProveInTarget() {
  FileProbe target = TargetProbe();
  if (request_.original) {
    FileProbe original(files_, original_.Handle(), static_cast<std::uint64_t>(patch_.header.size));
    const ProbeFailure failed =
        ConfirmByNeighbours(ForPlacing(), original, target, limits_.context, limits_.minMatch);
    if (failed.inOriginal)
      return Fail(CannotRead(*request_.original, failed.status), KitStatus::BadPatch);
    if (failed.Failed()) return TargetFailed(failed.status);
    RefuseAgainstNeighbours(placements_);
  } else {
    RefuseLoneMoves(groups_, limits_.windowGiven, placements_);
    if (const IoStatus status = PlaceByContext(groups_, *byContext_, target, placements_);
        status.Failed())
      return TargetFailed(status);
  }
  if (const IoStatus status = PlaceBetweenNeighbours(ForPlacing(), target, limits_.window);
      status.Failed())
    return TargetFailed(status);
  RefuseOverlaps(groups_, SearchedRecords(), placements_);
  if (const IoStatus status =
          FindAlreadyApplied(ForPlacing(), target, request_.original.has_value());
      status.Failed())
    return TargetFailed(status);
  RefuseContextOutside(patch_.records, groupOf_, targetSize_, placements_);
  if (const IoStatus status = TakeContextFromTarget(groups_, placements_, groupOf_, target,
                                                    patch_.records, contextTaken_);
      status.Failed())
    return TargetFailed(status);
  return KitStatus::Done;
}

KitStatus Relocation::Run(TextOutput& patch) {
  if (request_.name) {
    if (const std::string_view problem = ProblemAsLine(*request_.name); !problem.empty())
      return Fail("the target name " + std::string(problem), KitStatus::Usage);
    if (request_.name->empty()) return Fail("the target name is empty", KitStatus::Usage);
  }
  LineReader reader(files_);
  reader_ = &reader;
  if (const std::string problem = OpenPatch(files_, request_.patch, reader); !problem.empty())
    return Fail(problem, KitStatus::BadPatch);
  Say("patch: " + ShownText(request_.patch));
  if (const KitStatus status = ReadPatch(); status != KitStatus::Done) return status;
  if (const KitStatus status = OpenTarget(); status != KitStatus::Done) return status;
  if (const KitStatus status = OpenOriginal(); status != KitStatus::Done) return status;
  BoundCountsByFiles();
  // Room for as many records as the patch can hold, 27 bytes each at the
  // least: pages never written are never taken, and the vector never moves.
  if (FileInfo info; request_.patch != "-" && !reader.Describe(info).Failed())
    patch_.records.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(info.size / 27, 1u << 26)));
  patch_.recordsFrom = reader.Position();
  SpanKeepingSink sink(patch_.records, patch_.recordEnds,
                       static_cast<std::uint64_t>(patch_.header.size), reader);
  SignatureLinesFinder signatures(sink, reader);
  const RecordsOutcome read =
      FeedRecords(reader, signatures, patch_.header.size, FirstRecordLine(patch_.sums));
  patch_.signatures = signatures.LeftOut();
  if (read.end == RecordsEnd::ReadError)
    return Fail(CannotReadToTheEnd(request_.patch), KitStatus::BadPatch);
  if (read.end == RecordsEnd::Fault) {
    return Fail(
        request_.patch + ": line " + std::to_string(read.line) + ": " + std::string(read.fault),
        KitStatus::BadPatch);
  }
  if (!FormGroups()) return KitStatus::BadPatch;
  bool allApplied = false;
  FileProbe target = TargetProbe();
  // The places take their room once decided, not through the search: an
  // applied patch's are all marked here.
  if (const IoStatus status = FindAllAppliedInPlace(ForPlacing(), target, allApplied);
      status.Failed())
    return TargetFailed(status);
  if (allApplied) {
    Placement applied;
    applied.why = Refusal::AlreadyApplied;
    placements_.assign(groups_.size(), applied);
  } else if (const KitStatus status = Place(); status != KitStatus::Done) {
    return status;
  }
  const ReportVerdict verdict = ReportPlacements(Outcome(), limits_, request_.partial, report_);
  placed_ = verdict.placed;
  // All or nothing, but with --partial what was placed.
  if (verdict.status != KitStatus::Done &&
      (!request_.partial || verdict.allApplied || verdict.placed == 0))
    return verdict.status;
  if (const KitStatus status = ResealFor(); status != KitStatus::Done) return status;
  const PatchRewrite rewrite{patch_.header,     request_.name,    targetSize_,
                             patch_.sums,       patch_.sumsAt,    patch_.recordsFrom,
                             patch_.recordEnds, patch_.signatures};
  // A failed write of the output is the runner's to word.
  if (const CopyStatus copy = WriteRelocatedPatch(*reader_, Outcome(), rewrite, patch);
      copy.Failed()) {
    if (!copy.ReadFailed()) return KitStatus::BadPatch;
    return Fail(CannotRead(request_.patch, copy.status), KitStatus::BadPatch);
  }
  if (!rewrite.signatures.empty()) NoteSignatureDropped(report_, request_.patch);
  wrote_ = true;
  return verdict.status;
}

}  // namespace

RelocateOutcome RelocatePatch(const RelocateRequest& request, FileSystem& files, TextOutput& patch,
                              TextOutput& report, Progress& progress) {
  Relocation relocation(request, files, report, progress);
  const KitStatus status = relocation.Run(patch);
  return {status, relocation.Wrote()};
}

}  // namespace hexmend::kit
