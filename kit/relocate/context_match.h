// Records that carry context, placed without ORIGINAL where no place holds
// all their bytes: the context around a change holds references (calls,
// loads) whose displacements change when code moves, so a group is also
// searched by its changed bytes, and a place where every changed byte's old
// value stands is scored by how many of its bytes agree. The context
// bytes that differ there are then taken from TARGET: a context byte
// changes nothing, and the patch proves every byte it gives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kit/relocate/byte_search.h"
#include "kit/relocate/confirmation.h"
#include "kit/relocate/evidence.h"
#include "kit/relocate/groups.h"
#include "kit/relocate/limits.h"
#include "kit/relocate/placement.h"
#include "kit/relocate/search_plan.h"

namespace hexmend::kit {

// Without ORIGINAL, a place a group's context alone decides must agree on
// this many bytes, its changes and the context unbroken on each side of
// them, and by kNearTieMargin more than any other place: chosen from
// relocating real edits with 16 bytes of context between Debian's builds,
// where no place so far ahead was ever another function's.
inline constexpr std::uint64_t kContextFloor = 24;
// The fewest agreeing bytes of a place that can still rival one of
// kContextFloor by the margin.
inline constexpr std::size_t kContextRival = kContextFloor - kNearTieMargin + 1;

// Without ORIGINAL, adds search strings for each group that carries
// context and could agree on kLoneMoveBytes: its longest run of changed
// bytes, of kSeedBytes or more, which stands at every place the group may
// take; a shorter run, or one of fewer than three distinct bytes, with the
// context before it and with the context after it, so that every place
// that could rival the best is counted. Returns the index of the first
// string added.
std::size_t AddChangedRuns(const std::vector<Group>& groups, const Limits& limits,
                           SearchPlan& plan);

// How many of the group's bytes agree with TARGET at `at`: those between
// its first and last changed bytes, and the context that agrees unbroken
// on each side; 0 where a changed byte's old value is not there or the
// group runs past the end.
std::uint64_t ContextAgreement(const Group& group, std::uint64_t at, const PassWindow& window);

// A group that carries context, without ORIGINAL, is decided by its
// context: found nowhere whole, it goes where its context agrees best, on
// kContextFloor bytes or more and by kNearTieMargin more than any other
// place, with its context agreeing unbroken on each side of its changes
// for kSideAgreement bytes, when no group placed around it moved
// otherwise; found whole, it
// stays there only when its context parts that place from every other or
// the nearest group placed outside its block moved alike. Where another
// place agrees within the margin, it is refused as ambiguous, naming them.
IoStatus PlaceByContext(const std::vector<Group>& groups, const Scorer& byContext,
                        ByteProbe& target, std::vector<Placement>& placements);

// With ORIGINAL, which holds every record's context, the records as the
// search places them: each cut to its first and last changed bytes, one of
// context only to none, so context that differs in TARGET refuses nothing.
std::vector<Record> CutToChanges(const std::vector<Record>& records);
// Whether any record starts or ends with context: what cutting changes.
bool AnyEndsInContext(const std::vector<Record>& records);

// Each record of context only (of `records`, as cut) goes with the group
// nearest it by the bytes between, `whole` giving the records as the patch
// gives them: the context of the change it stands nearest.
void FollowNearestGroups(const std::vector<Record>& records, const std::vector<Record>& whole,
                         const std::vector<Group>& groups, std::vector<std::size_t>& groupOf);

// How far past its group any record reaches: the bytes of ORIGINAL around
// the groups that hold the records' context.
std::uint64_t FarthestReach(const std::vector<Record>& records, const std::vector<Group>& groups,
                            const std::vector<std::size_t>& groupOf);

// The first record in file order whose context is not ORIGINAL's bytes
// around its group, and what ORIGINAL holds there; a record's changed bytes
// are its group's to prove.
Mismatch FirstContextMismatch(const std::vector<Record>& records, const std::vector<Group>& groups,
                              const std::vector<std::size_t>& groupOf);

// A mismatch of a cut record, said of the whole record it was cut from.
Mismatch WholeRecordMismatch(const Mismatch& cut, const std::vector<Record>& cutRecords,
                             const std::vector<Record>& records, const std::vector<Group>& groups,
                             const std::vector<std::size_t>& groupOf);

// A placed group with a record of context that would run past the ends of
// TARGET is refused; it cannot be proved there.
void RefuseContextOutside(const std::vector<Record>& records,
                          const std::vector<std::size_t>& groupOf, std::uint64_t targetSize,
                          std::vector<Placement>& placements);

// The context bytes of each placed record that differ in TARGET become
// TARGET's, old and new alike; `taken` counts them by record. A byte is
// context where no group changes it. Only records placed by context or
// reaching past their group are read: the rest stand where placed.
IoStatus TakeContextFromTarget(const std::vector<Group>& groups,
                               const std::vector<Placement>& placements,
                               const std::vector<std::size_t>& groupOf, ByteProbe& target,
                               std::vector<Record>& records, std::vector<std::uint8_t>& taken);

}  // namespace hexmend::kit
