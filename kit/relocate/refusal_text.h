// The words of relocate's refusals, as the report gives them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/relocate/limits.h"
#include "kit/relocate/placement.h"

namespace hexmend::kit {

// A refusal's reason in a word or two: "ambiguous", "not found"; for the
// count of refusals by reason and a record left out of a partial patch.
std::string_view RefusalReason(Refusal why);

// A move as the report gives it: "+0x1140", "-0x7CBC0".
std::string SignedMove(std::int64_t delta);

// Why the group starting at `groupStart` was refused, for its record at
// `offset`: places in the record's own offsets.
std::string RefusalText(const Placement& placement, std::uint64_t offset, std::uint64_t groupStart,
                        const Limits& counts);

}  // namespace hexmend::kit
