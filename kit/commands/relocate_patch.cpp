#include "kit/commands/relocate_patch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <vector>

#include "kit/commands/signed_files.h"
#include "kit/patch_input.h"
#include "kit/relocate/byte_search.h"
#include "kit/relocate/evidence.h"
#include "kit/relocate/file_map.h"
#include "kit/relocate/groups.h"
#include "kit/relocate/placement.h"
#include "kit/relocate/refusal_text.h"
#include "kit/relocate/scoring.h"
#include "kit/relocate/search_plan.h"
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

// Where a record of a placed group goes.
std::uint64_t MovedOffset(const Record& record, const Placement& placement) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(record.offset) + placement.delta);
}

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
  KitStatus OpenTarget();
  KitStatus OpenOriginal();
  void BoundCountsByFiles();
  // Forms the groups and their blocks; false, said, when a record
  // contradicts the records before it.
  bool FormGroups();
  // Reads ORIGINAL once: the map of how it moved into TARGET, its sum, the
  // bytes around the groups; and proves it is the patch's original.
  KitStatus ProveOriginal();
  KitStatus Search();
  void Decide();
  std::string RefusalOf(std::size_t g, const Record& record) const;
  KitStatus PlaceBetweenNeighbours();
  // Whether `bytes` stand in TARGET at `at` moved by `delta`.
  IoStatus StandsInTarget(std::uint64_t at, std::int64_t delta, std::span<const std::uint8_t> bytes,
                          bool& stands);
  std::vector<std::uint8_t> AppliedAround(std::size_t g, std::uint64_t& from) const;
  std::optional<std::int64_t> MoveOfBlock(const Group& group) const;
  KitStatus FindAlreadyApplied();
  // The report's lines; Done when every record is placed.
  KitStatus Report();
  CopyStatus WritePatch(TextOutput& patch);
  KitStatus ResealFor();

  RelocateRequest request_;  // its counts bounded by the files
  FileSystem& files_;
  TextOutput& report_;
  LineReader* reader_ = nullptr;
  PatchHeader header_;
  std::optional<PatchSums> sums_;  // of a sealed patch, rewritten for TARGET
  SumLinePositions sumsAt_{};
  InputFile target_{files_};
  BinaryFile original_;
  std::uint64_t targetSize_ = 0;
  std::vector<Record> records_;
  // Where the records' text starts, and where each one's ends; a record's
  // text takes the comments just before it.
  std::uint64_t recordsFrom_ = 0;
  std::vector<std::uint64_t> recordEnds_;
  std::vector<LineReplacement> signatures_;  // signatures of this patch, left out of the new one
  std::uint64_t placed_ = 0;                 // records placed, as the report counts them
  bool allApplied_ = false;
  bool wrote_ = false;
  Grouping grouping_;
  std::vector<Group>& groups_ = grouping_.groups;
  std::vector<std::size_t> groupOf_;  // by record
  std::vector<std::uint8_t> originalBytes_;
  std::vector<Block> blocks_;
  // The stages' outputs, by group: the search's tallies, then the places.
  std::optional<FileMap> map_;  // with ORIGINAL
  std::optional<Scorer> scorer_;
  std::vector<Placement> placements_;
  // The search's counts.
  PlanCounts counts() const {
    return {request_.original.has_value(), request_.minMatch, request_.window, request_.context};
  }
  Progress& progress_;
};

KitStatus Relocation::ReadPatch() {
  Preamble preamble;
  const PreambleRead read = ReadPreamble(*reader_, preamble);
  if (!read.headerFault.empty()) {
    Say(std::string(read.headerFault));
    return KitStatus::BadPatch;
  }
  header_ = preamble.header;
  sums_ = preamble.sums;
  sumsAt_ = preamble.sumsAt;
  if (!header_.sizeIsValid || header_.size < 0)
    return Fail(request_.patch + ": line 4 is not a size", KitStatus::BadPatch);
  if (read.sumsUnreadable) return Fail(CannotReadToTheEnd(request_.patch), KitStatus::BadPatch);
  return KitStatus::Done;
}

KitStatus Relocation::OpenTarget() {
  Say("target: " + ShownText(request_.target));
  if (const std::string problem = target_.Open(request_.target, targetSize_); !problem.empty()) {
    return Fail(problem, KitStatus::BadPatch);
  }
  Say("expected size: " + std::to_string(header_.size) +
      ", actual size: " + std::to_string(targetSize_));
  if (targetSize_ > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
    return Fail(request_.target + " is larger than a patch can describe", KitStatus::BadPatch);
  return KitStatus::Done;
}

// A count larger than the files means no more than the files: nothing
// around a record, agreeing or apart, can reach past them, and the memory
// and time the counts cost stay what the inputs justify.
void Relocation::BoundCountsByFiles() {
  const std::uint64_t largest =
      std::max<std::uint64_t>({targetSize_, static_cast<std::uint64_t>(header_.size), 1});
  for (std::uint64_t* count :
       {&request_.context, &request_.minMatch, &request_.span, &request_.window}) {
    *count = std::min(*count, largest);
  }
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
  if (const Record* contradicting = kit::FormGroups(records_, grouping_)) {
    Say(RecordPlace(contradicting->line, contradicting->offset) +
        "its old bytes contradict the records before it");
    return false;
  }
  blocks_ = FormBlocks(groups_, request_.span);
  scorer_.emplace(groups_.size(), request_.minMatch, request_.maxPlaces);
  placements_.assign(groups_.size(), {});
  groupOf_.resize(records_.size());
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    for (const std::size_t r : groups_[g].records) groupOf_[r] = g;
  }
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
  if (size != static_cast<std::uint64_t>(header_.size)) {
    return Fail(notIt + "it has " + std::to_string(size) + " bytes, the patch expects " +
                    std::to_string(header_.size),
                KitStatus::WrongOriginal);
  }
  // One pass over ORIGINAL: the map's samples, the sum a sealed patch names
  // its original by, and the groups' bytes, each range once.
  const OriginalRanges ranges =
      RangesAround(groups_, std::max(request_.context, request_.minMatch), size);
  originalBytes_.assign(ranges.total, 0);
  map_.emplace(size, targetSize_);
  Sha256 sum;
  if (sums_ && !sum.Ready())
    return Fail(CannotRead(*request_.original, StatusFromErrno(ELIBACC)), KitStatus::BadPatch);
  std::size_t next = 0;  // the first range not yet whole
  ByteSearch pass({}, kSampleBytes);
  pass.ShowChunks(
      [&](const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from, std::uint64_t to) {
        map_->SampleOriginal(bytes, start, from, to, size);
        if (sums_) sum.Update({bytes + (from - start), static_cast<std::size_t>(to - from)});
        for (; next < ranges.spans.size() && ranges.spans[next].first < to; ++next) {
          const auto [first, end] = ranges.spans[next];
          const std::uint64_t at = std::max(first, from);
          std::copy(bytes + (at - start), bytes + (std::min(end, to) - start),
                    originalBytes_.begin() +
                        static_cast<std::ptrdiff_t>(ranges.keptAt[next] + (at - first)));
          if (end > to) break;  // the rest comes with the next chunk
        }
      },
      true);
  const IoStatus status = pass.Run(
      files_, original_.Handle(), size,
      [](std::size_t, std::uint64_t, const PassWindow&) { return false; }, progress_);
  if (status.Failed()) return Fail(CannotRead(*request_.original, status), KitStatus::BadPatch);
  map_->EndOriginal();
  if (sums_ && sum.Final() != sums_->before)
    return Fail(notIt + "its sha256 is not the seal's", KitStatus::WrongOriginal);
  LendOriginal(ranges, originalBytes_, groups_);
  if (const Mismatch mismatch = FirstMismatchWithOriginal(groups_, records_); mismatch.record)
    return Fail(notIt + RecordPlace(mismatch.record->line, mismatch.record->offset) +
                    MismatchText(mismatch.record->Old(), mismatch.found),
                KitStatus::WrongOriginal);
  return KitStatus::Done;
}

KitStatus Relocation::Search() {
  SearchPlan plan = PlanSearch(groups_, blocks_, counts());
  HitScorer hits(groups_, blocks_, std::move(plan.searched), *scorer_,
                 {request_.original.has_value(), request_.minMatch, request_.context});
  ByteSearch search(std::move(plan.strings), kBlockExtent + request_.context);
  search.SettleRuns([&](std::size_t string, std::uint64_t first, std::uint64_t count) {
    return hits.Settle(string, first, count);
  });
  if (map_) {
    search.ShowChunks(
        [&](const std::uint8_t* bytes, std::uint64_t start, std::uint64_t from, std::uint64_t to) {
          map_->SampleTarget(bytes, start, from, to, targetSize_);
        },
        false);
  }
  const IoStatus status = search.Run(
      files_, target_.Handle(), targetSize_,
      [&](std::size_t string, std::uint64_t at, const PassWindow& window) {
        return hits.OnHit(string, at, window);
      },
      progress_);
  if (status.Failed()) return Fail(CannotRead(request_.target, status), KitStatus::BadPatch);
  if (map_) map_->EndTarget();
  return KitStatus::Done;
}

void Relocation::Decide() {
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const Group& group = groups_[g];
    placements_[g] =
        kit::Decide((*scorer_)[g], {.withOriginal = request_.original.has_value(),
                                    .blockHasSeed = blocks_[group.block].hasSeed,
                                    .isSeed = group.IsSeed(),
                                    .start = group.start,
                                    .minMatch = request_.minMatch,
                                    .map = map_ ? map_->BandAround(group.start) : std::nullopt});
  }
}

// A group the search left unplaced takes the move of its nearest placed
// neighbours, where both agree and its bytes stand there.
KitStatus Relocation::PlaceBetweenNeighbours() {
  std::vector<std::size_t> previous(groups_.size(), SIZE_MAX);
  for (std::size_t g = 0, last = SIZE_MAX; g < groups_.size(); ++g) {
    previous[g] = last;
    if (placements_[g].placed == Placed::Searched) last = g;
  }
  std::size_t next = SIZE_MAX;
  for (std::size_t g = groups_.size(); g-- > 0;) {
    const Group& group = groups_[g];
    Placement& placement = placements_[g];
    const std::size_t before = previous[g];
    const std::size_t after = next;
    if (placement.placed == Placed::Searched) next = g;
    if (placement.placed != Placed::No || before == SIZE_MAX || after == SIZE_MAX) continue;
    const std::int64_t delta = placements_[before].delta;
    const std::uint64_t distance = static_cast<std::uint64_t>(delta < 0 ? -delta : delta);
    if (delta != placements_[after].delta || distance > request_.window) continue;
    if (placement.mapped && !placement.around.Holds(delta, kMoveTolerance)) continue;
    bool stands = false;
    if (const IoStatus status = StandsInTarget(group.start, delta, group.bytes, stands);
        status.Failed()) {
      return Fail(CannotRead(request_.target, status), KitStatus::BadPatch);
    }
    if (!stands) continue;
    placement.placed = Placed::BetweenNeighbours;
    placement.delta = delta;
    placement.why = Refusal::None;
  }
  return KitStatus::Done;
}

IoStatus Relocation::StandsInTarget(std::uint64_t at, std::int64_t delta,
                                    std::span<const std::uint8_t> bytes, bool& stands) {
  stands = false;
  const std::int64_t start = static_cast<std::int64_t>(at) + delta;
  if (start < 0 || static_cast<std::uint64_t>(start) + bytes.size() > targetSize_) return kIoOk;
  std::vector<std::uint8_t> found(bytes.size());
  std::size_t got = 0;
  const IoStatus status =
      files_.Read(target_.Handle(), static_cast<std::uint64_t>(start), found, got);
  stands = !status.Failed() && got == found.size() &&
           std::equal(found.begin(), found.end(), bytes.begin());
  return status;
}

// What stands around a group once the patch is applied, from `from`: with
// ORIGINAL, its bytes held around the group with every record there
// applied, so that a chance byte or two never passes for an applied record;
// without, a seed's own bytes (nothing for a shorter group).
std::vector<std::uint8_t> Relocation::AppliedAround(std::size_t g, std::uint64_t& from) const {
  const Group& group = groups_[g];
  const bool context = request_.original.has_value();
  if (!context && !group.IsSeed()) return {};
  from = context ? group.originalFrom : group.start;
  std::vector<std::uint8_t> bytes =
      context ? std::vector<std::uint8_t>(group.original.begin(), group.original.end())
              : std::vector<std::uint8_t>(group.bytes.begin(), group.bytes.end());
  const std::uint64_t to = from + bytes.size();
  std::size_t first = g;
  while (first > 0 && groups_[first - 1].end > from) --first;
  for (std::size_t j = first; j < groups_.size() && groups_[j].start < to; ++j) {
    for (const std::size_t r : groups_[j].records) {
      const Record& record = records_[r];
      for (std::uint64_t at = std::max<std::uint64_t>(record.offset, from);
           at < std::min(record.End(), to); ++at) {
        bytes[at - from] = record.New()[at - record.offset];
      }
    }
  }
  return bytes;
}

// The one move the rest of a group's block was placed by, if one.
std::optional<std::int64_t> Relocation::MoveOfBlock(const Group& group) const {
  std::optional<std::int64_t> move;
  const Block& block = blocks_[group.block];
  for (std::size_t g = block.first; g <= block.last; ++g) {
    const Placement& other = placements_[g];
    if (other.why != Refusal::None) continue;
    if (move && *move != other.delta) return std::nullopt;
    move = other.delta;
  }
  return move;
}

// A group whose old bytes were found nowhere that counts, but whose new
// bytes (with ORIGINAL, and what stands around them) stand at its old
// place, or where the map or its block puts it.
KitStatus Relocation::FindAlreadyApplied() {
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    Placement& placement = placements_[g];
    // Its old bytes stand nowhere, too few of them agree, or the map rules
    // out where they stand.
    if (placement.why != Refusal::NotFound && placement.why != Refusal::TooShort &&
        placement.why != Refusal::TooShortToSearch && placement.why != Refusal::AgainstMap)
      continue;
    const Group& group = groups_[g];
    std::vector<std::int64_t> moves = {0};
    if (placement.mapped && placement.around.low == placement.around.high)
      moves.push_back(placement.around.low);
    if (const std::optional<std::int64_t> block = MoveOfBlock(group)) moves.push_back(*block);
    std::uint64_t from = 0;
    const std::vector<std::uint8_t> fresh = AppliedAround(g, from);
    if (fresh.empty()) continue;
    for (const std::int64_t move : moves) {
      bool stands = false;
      if (const IoStatus status = StandsInTarget(from, move, fresh, stands); status.Failed()) {
        return Fail(CannotRead(request_.target, status), KitStatus::BadPatch);
      }
      if (!stands) continue;
      placement.why = Refusal::AlreadyApplied;
      placement.delta = move;
      break;
    }
  }
  return KitStatus::Done;
}

// The reason a record of a refused group was refused, in its own offsets.
std::string Relocation::RefusalOf(std::size_t g, const Record& record) const {
  return RefusalText(placements_[g], record.offset, groups_[g].start,
                     {.withOriginal = request_.original.has_value(),
                      .windowGiven = request_.windowGiven,
                      .window = request_.window,
                      .maxPlaces = request_.maxPlaces,
                      .minMatch = request_.minMatch});
}

// One line a record, in file order, then the counts and the verdict.
KitStatus Relocation::Report() {
  std::uint64_t inPlace = 0;
  std::uint64_t moved = 0;
  std::uint64_t refused = 0;
  std::uint64_t applied = 0;
  for (std::size_t r = 0; r < records_.size(); ++r) {
    const Record& record = records_[r];
    const Placement& placement = placements_[groupOf_[r]];
    std::string line = RecordPlace(record.line, record.offset);
    if (placement.why != Refusal::None) {
      ++refused;
      applied += placement.why == Refusal::AlreadyApplied ? 1 : 0;
      Say(line + "refused: " + RefusalOf(groupOf_[r], record));
      continue;
    }
    const std::string evidence = placement.placed == Placed::BetweenNeighbours
                                     ? "between neighbours"
                                     : std::to_string(placement.score) + " bytes agree";
    if (placement.delta == 0) {
      ++inPlace;
      Say(line + "in place (" + evidence + ")");
      continue;
    }
    ++moved;
    const std::uint64_t distance =
        static_cast<std::uint64_t>(placement.delta < 0 ? -placement.delta : placement.delta);
    Say(line + "moved to " + HexNumber(MovedOffset(record, placement)) + " (0x" +
        HexNumber(distance) + " bytes " + (placement.delta > 0 ? "later" : "earlier") + ", " +
        evidence + ")");
  }
  Say("records: " + std::to_string(records_.size()) + ", in place: " + std::to_string(inPlace) +
      ", moved: " + std::to_string(moved) + ", refused: " + std::to_string(refused) +
      (applied > 0 ? ", already applied: " + std::to_string(applied) : ""));
  placed_ = inPlace + moved;
  allApplied_ = applied > 0 && applied == records_.size();
  if (allApplied_) {
    Say("verdict: already applied");
    return KitStatus::RecordRefused;
  }
  if (refused > 0) {
    Say("verdict: refused");
    return KitStatus::RecordRefused;
  }
  Say("verdict: relocated");
  return KitStatus::Done;
}

// A sealed patch's sums become TARGET's: the file as it stands, and with the
// relocated records applied, read a second time.
KitStatus Relocation::ResealFor() {
  if (!sums_) return KitStatus::Done;
  TargetView view(files_, target_.Handle(), targetSize_);
  for (std::size_t r = 0; r < records_.size(); ++r) {
    const Placement& placement = placements_[groupOf_[r]];
    if (placement.why != Refusal::None) continue;
    if (!view.Write(MovedOffset(records_[r], placement), records_[r].New())) break;
  }
  FileSumsOut sums;
  const IoStatus status = SumFile(files_, target_.Handle(), targetSize_, &view, sums);
  if (view.ScratchFailure().Failed()) {
    return Fail(ScratchFailed(view.ScratchFailure()), KitStatus::BadPatch);
  }
  if (status.Failed()) return Fail(CannotRead(request_.target, status), KitStatus::BadPatch);
  sums_ = PatchSums{sums.file, sums.view, placed_};
  return KitStatus::Done;
}

// PATCH as it stands, but for line 3 (with -t), line 4 (TARGET's size) and
// the OFS line of each moved record.
CopyStatus Relocation::WritePatch(TextOutput& patch) {
  std::vector<LineReplacement> lines;
  if (request_.name) lines.push_back({header_.targetLineAt, *request_.name});
  lines.push_back({header_.sizeLineAt, std::to_string(targetSize_)});
  if (sums_) {
    const std::array<std::string, 3> texts = SumLines(*sums_);
    for (std::size_t i = 0; i < texts.size(); ++i) lines.push_back({sumsAt_[i], texts[i]});
  }
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const Placement& placement = placements_[g];
    for (const std::size_t r : groups_[g].records) {
      const Record& record = records_[r];
      if (placement.why != Refusal::None) {
        // Left out, with the comments just before it.
        const std::uint64_t from = r == 0 ? recordsFrom_ : recordEnds_[r - 1];
        lines.push_back(LineReplacement::LeavingOut(from, recordEnds_[r]));
      } else if (placement.delta != 0) {
        lines.push_back({record.position, "OFS: " + HexNumber(MovedOffset(record, placement))});
      }
    }
  }
  // Signatures, of other bytes, stay behind.
  lines.insert(lines.end(), signatures_.begin(), signatures_.end());
  // A refused record's text may start with a signature line: the longer
  // left-out span comes first.
  std::sort(lines.begin(), lines.end(), [](const LineReplacement& a, const LineReplacement& b) {
    return a.position != b.position ? a.position < b.position : a.dropUntil > b.dropUntil;
  });
  const CopyStatus copy = CopyWithLinesReplaced(*reader_, lines, patch);
  if (!signatures_.empty() && !copy.Failed()) NoteSignatureDropped(report_, request_.patch);
  return copy;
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
    records_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(info.size / 27, 1u << 26)));
  recordsFrom_ = reader.Position();
  SpanKeepingSink sink(records_, recordEnds_, static_cast<std::uint64_t>(header_.size), reader);
  SignatureLinesFinder signatures(sink, reader);
  const RecordsOutcome read = FeedRecords(reader, signatures, header_.size, FirstRecordLine(sums_));
  signatures_ = signatures.LeftOut();
  if (read.end == RecordsEnd::ReadError)
    return Fail(CannotReadToTheEnd(request_.patch), KitStatus::BadPatch);
  if (read.end == RecordsEnd::Fault) {
    Say("line " + std::to_string(read.line) + ": " + std::string(read.fault));
    return KitStatus::BadPatch;
  }
  if (!FormGroups()) return KitStatus::BadPatch;
  if (const KitStatus status = ProveOriginal(); status != KitStatus::Done) return status;
  if (const KitStatus status = Search(); status != KitStatus::Done) return status;
  Decide();
  if (request_.original) RefuseAgainstNeighbours(placements_);
  if (const KitStatus status = PlaceBetweenNeighbours(); status != KitStatus::Done) return status;
  RefuseOverlaps(groups_, records_, placements_);
  if (const KitStatus status = FindAlreadyApplied(); status != KitStatus::Done) return status;
  const KitStatus verdict = Report();
  // All or nothing, but with --partial what was placed.
  if (verdict != KitStatus::Done && (!request_.partial || allApplied_ || placed_ == 0))
    return verdict;
  if (const KitStatus status = ResealFor(); status != KitStatus::Done) return status;
  // A failed write of the output is the runner's to word.
  if (const CopyStatus copy = WritePatch(patch); copy.Failed()) {
    if (!copy.ReadFailed()) return KitStatus::BadPatch;
    return Fail(CannotRead(request_.patch, copy.status), KitStatus::BadPatch);
  }
  wrote_ = true;
  return verdict;
}

}  // namespace

KitStatus RelocatePatch(const RelocateRequest& request, FileSystem& files, TextOutput& patch,
                        TextOutput& report, bool& wrote, Progress& progress) {
  Relocation relocation(request, files, report, progress);
  const KitStatus status = relocation.Run(patch);
  wrote = relocation.Wrote();
  return status;
}

}  // namespace hexmend::kit
