// Relocate's two outputs, each in a room of its own: the report, a line a
// record in file order and the counts and verdict after them, and the
// rewritten patch, PATCH as it stands but for the lines the move changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/kit_status.h"
#include "kit/relocate/groups.h"
#include "kit/relocate/placement.h"
#include "kit/relocate/refusal_text.h"
#include "patchfile/header.h"
#include "patchfile/line_reader.h"
#include "patchfile/sum_lines.h"
#include "patchfile/writer.h"
#include "platform/text_output.h"

namespace hexmend::kit {

// The records, their groups and where each group went.
struct Relocated {
  const std::vector<Record>& records;
  const std::vector<Group>& groups;
  const std::vector<std::size_t>& groupOf;  // by record
  const std::vector<Placement>& placements;
  // By record: how many of its context bytes were taken from TARGET.
  const std::vector<std::uint8_t>& taken;
};

// Where a record of a placed group goes.
std::uint64_t MovedOffset(const Record& record, const Placement& placement);

// What the report came to.
struct ReportVerdict {
  KitStatus status = KitStatus::Done;
  std::uint64_t placed = 0;  // records placed
  bool allApplied = false;
};

// A patch of this many records or more has its refusals counted by reason.
inline constexpr std::size_t kBigPatch = 10;

// Writes the report's lines after its head; Done when every record is placed.
ReportVerdict ReportPlacements(const Relocated& relocated, const Limits& counts, bool partial,
                               TextOutput& report);

// What the rewritten patch changes: line 3 (with -t), line 4 (TARGET's
// size), a sealed patch's sum lines, the OFS line of each moved record, and
// each refused record, with the comments before it, left out for a line
// that says so, and the lines of each record whose context was taken from
// TARGET written anew.
struct PatchRewrite {
  const PatchHeader& header;
  const std::optional<std::string>& name;
  std::uint64_t targetSize = 0;
  const std::optional<PatchSums>& sums;
  const SumLinePositions& sumsAt;
  std::uint64_t recordsFrom = 0;                   // where the records' text starts
  const std::vector<std::uint64_t>& recordEnds;    // where each record's text ends
  const std::vector<LineReplacement>& signatures;  // signature lines, which stay behind
};

CopyStatus WriteRelocatedPatch(LineReader& reader, const Relocated& relocated,
                               const PatchRewrite& rewrite, TextOutput& patch);

}  // namespace hexmend::kit
