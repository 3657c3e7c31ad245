#include "kit/relocate/outcome.h"

#include <algorithm>
#include <array>

#include "kit/patch_input.h"
#include "patchfile/writer.h"

namespace hexmend::kit {
namespace {

void Say(TextOutput& report, const std::string& line) { (void)report.Write(line + "\n"); }

// A big patch's refusals, counted by reason, most first.
void SayRefusalsByReason(const Relocated& relocated, TextOutput& report) {
  std::vector<std::pair<std::string_view, std::uint64_t>> reasons;
  for (std::size_t r = 0; r < relocated.records.size(); ++r) {
    const Refusal why = relocated.placements[relocated.groupOf[r]].why;
    if (why == Refusal::None) continue;
    const std::string_view reason = RefusalReason(why);
    const auto known = std::find_if(reasons.begin(), reasons.end(),
                                    [&](const auto& counted) { return counted.first == reason; });
    if (known == reasons.end()) {
      reasons.push_back({reason, 1});
    } else {
      ++known->second;
    }
  }
  std::stable_sort(reasons.begin(), reasons.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string line = "refused by reason:";
  for (std::size_t i = 0; i < reasons.size(); ++i)
    line += (i == 0 ? " " : ", ") + std::to_string(reasons[i].second) + " " +
            std::string(reasons[i].first);
  Say(report, line);
}

}  // namespace

std::uint64_t MovedOffset(const Record& record, const Placement& placement) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(record.offset) + placement.delta);
}

ReportVerdict ReportPlacements(const Relocated& relocated, const Limits& counts, bool partial,
                               TextOutput& report) {
  std::uint64_t inPlace = 0;
  std::uint64_t moved = 0;
  std::uint64_t refused = 0;
  std::uint64_t applied = 0;
  const std::vector<Record>& records = relocated.records;
  for (std::size_t r = 0; r < records.size(); ++r) {
    const Record& record = records[r];
    const std::size_t g = relocated.groupOf[r];
    const Placement& placement = relocated.placements[g];
    std::string line = RecordPlace(record.line, record.offset);
    if (placement.why != Refusal::None) {
      ++refused;
      applied += placement.why == Refusal::AlreadyApplied ? 1 : 0;
      Say(report, line + "refused: " +
                      RefusalText(placement, record.offset, relocated.groups[g].start, counts));
      continue;
    }
    std::string evidence = placement.placed == Placed::BetweenNeighbours
                               ? "between neighbours"
                               : std::to_string(placement.score) + " bytes agree";
    if (relocated.taken[r] > 0)
      evidence += "; " + std::to_string(relocated.taken[r]) + " context bytes taken from TARGET";
    if (placement.delta == 0) {
      ++inPlace;
      Say(report, line.append("in place (").append(evidence).append(")"));
      continue;
    }
    ++moved;
    const std::uint64_t distance =
        static_cast<std::uint64_t>(placement.delta < 0 ? -placement.delta : placement.delta);
    line += "moved to " + HexNumber(MovedOffset(record, placement)) + " (0x" + HexNumber(distance) +
            " bytes " + (placement.delta > 0 ? "later" : "earlier") + ", " + evidence + ")";
    Say(report, line);
  }
  Say(report, "records: " + std::to_string(records.size()) +
                  ", in place: " + std::to_string(inPlace) + ", moved: " + std::to_string(moved) +
                  ", refused: " + std::to_string(refused) +
                  (applied > 0 ? ", already applied: " + std::to_string(applied) : ""));
  ReportVerdict verdict{KitStatus::RecordRefused, inPlace + moved,
                        applied > 0 && applied == records.size()};
  if (records.size() >= kBigPatch && refused > 0 && !verdict.allApplied)
    SayRefusalsByReason(relocated, report);
  if (verdict.allApplied) {
    Say(report, "verdict: already applied");
  } else if (refused > 0 && partial && verdict.placed > 0) {
    Say(report, "verdict: partly relocated: " + std::to_string(verdict.placed) + " of " +
                    std::to_string(records.size()) + " records");
  } else if (refused > 0) {
    Say(report, "verdict: refused");
  } else {
    Say(report, "verdict: relocated");
    verdict.status = KitStatus::Done;
  }
  return verdict;
}

CopyStatus WriteRelocatedPatch(LineReader& reader, const Relocated& relocated,
                               const PatchRewrite& rewrite, TextOutput& patch) {
  std::vector<LineReplacement> lines;
  if (rewrite.name) lines.push_back({rewrite.header.targetLineAt, *rewrite.name});
  lines.push_back({rewrite.header.sizeLineAt, std::to_string(rewrite.targetSize)});
  if (rewrite.sums) {
    const std::array<std::string, 3> texts = SumLines(*rewrite.sums);
    for (std::size_t i = 0; i < texts.size(); ++i) lines.push_back({rewrite.sumsAt[i], texts[i]});
  }
  for (std::size_t r = 0; r < relocated.records.size(); ++r) {
    const Placement& placement = relocated.placements[relocated.groupOf[r]];
    const Record& record = relocated.records[r];
    if (placement.why != Refusal::None) {
      // Left out, with the comments just before it, and said so there.
      const std::uint64_t from = r == 0 ? rewrite.recordsFrom : rewrite.recordEnds[r - 1];
      lines.push_back({from,
                       "#left out: line " + std::to_string(record.line) + " (" +
                           std::string(RefusalReason(placement.why)) + ")",
                       true});
      lines.push_back(LineReplacement::LeavingOut(from, rewrite.recordEnds[r]));
    } else if (relocated.taken[r] > 0) {
      // Its lines anew, the comments between them left out with them.
      std::string text = RecordText(static_cast<std::uint32_t>(MovedOffset(record, placement)),
                                    record.Old(), record.New());
      text.resize(text.size() - 2);  // the line end, which an inserted line gets
      lines.push_back({record.position, std::move(text), true});
      lines.push_back(LineReplacement::LeavingOut(record.position, rewrite.recordEnds[r]));
    } else if (placement.delta != 0) {
      lines.push_back({record.position, "OFS: " + HexNumber(MovedOffset(record, placement))});
    }
  }
  // Signatures, of other bytes, stay behind.
  lines.insert(lines.end(), rewrite.signatures.begin(), rewrite.signatures.end());
  // A line inserted where a range is left out goes before the range; of two
  // ranges left out from one place (a refused record's text may start with
  // a signature line), the longer first.
  std::sort(lines.begin(), lines.end(), [](const LineReplacement& a, const LineReplacement& b) {
    if (a.position != b.position) return a.position < b.position;
    if (a.inserted != b.inserted) return a.inserted;
    return a.dropUntil > b.dropUntil;
  });
  return CopyWithLinesReplaced(reader, lines, patch);
}

}  // namespace hexmend::kit
