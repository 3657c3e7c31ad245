#include "kit/relocate/refusal_text.h"

#include <algorithm>
#include <string_view>

#include "patchfile/writer.h"

namespace hexmend::kit {
namespace {

// What a refusal without ORIGINAL adds: the way to more evidence.
constexpr std::string_view kWouldGiveContext = "; --from ORIGINAL would give context";
// What an ambiguous refusal adds: what would tell the places apart.
constexpr std::string_view kOriginalWouldTell = "; --from ORIGINAL would tell them apart";
constexpr std::string_view kWiderRecordWouldTell =
    "; a wider record (make --context) would tell them apart";

std::string BandText(const MoveBand& band) {
  if (band.low == band.high) return SignedMove(band.low);
  return SignedMove(band.low) + " .. " + SignedMove(band.high);
}

// "2 places agree on 28 bytes: P, Q" for a tie; "3 places agree on 28, 27
// and 25 bytes: P, Q, R" for places whose scores are too near. `own` turns
// a group's place into its record's.
std::string RivalsText(const Placement& placement, std::int64_t own, bool tie) {
  const std::size_t named = std::min<std::size_t>(placement.rivalCount, placement.rivalsKnown);
  const bool more = placement.rivalCount > named || placement.rivalsMore;
  std::string scores = tie ? std::to_string(placement.rivals[0].score) : "";
  std::string places;
  for (std::size_t i = 0; i < named; ++i) {
    const Candidate& rival = placement.rivals[i];
    if (!tie) {
      const bool last = i + 1 == named && !more;
      scores += (i == 0 ? "" : last ? " and " : ", ") + std::to_string(rival.score);
    }
    places += (i == 0 ? "" : ", ") +
              HexNumber(static_cast<std::uint64_t>(static_cast<std::int64_t>(rival.at) + own));
  }
  if (more) places += ", ...";
  if (more && !tie) scores += ", ...";
  const std::string count =
      (placement.rivalsMore ? "at least " : "") + std::to_string(placement.rivalCount);
  return count + " places agree on " + scores + " bytes: " + places;
}

}  // namespace

std::string SignedMove(std::int64_t delta) {
  // Negating as unsigned keeps the lowest int64 value from overflowing; -16 gives a distance of 16
  // and the sign is written apart.
  const std::uint64_t distance = delta < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(delta)
                                           : static_cast<std::uint64_t>(delta);
  return std::string(delta < 0 ? "-" : "+") + "0x" + HexNumber(distance);
}

std::string_view RefusalReason(Refusal why) {
  switch (why) {
    case Refusal::TooShortToSearch: return "too short to search";
    case Refusal::NotFound: return "not found";
    case Refusal::TooManyPlaces:
    case Refusal::Ambiguous:
    case Refusal::NearTie:
    case Refusal::LookAlikeImage: return "ambiguous";
    case Refusal::TooShort: return "too short";
    case Refusal::AgainstMap:
    case Refusal::Unconfirmed: return "against the strings around it";
    case Refusal::AgainstNeighbours: return "against the records around it";
    case Refusal::AlreadyApplied: return "already applied";
    case Refusal::Overlaps: return "overlapping";
    case Refusal::LoneMove: return "only its own bytes";
    case Refusal::ContextOutside: return "context outside TARGET";
    case Refusal::None: break;
  }
  return {};
}

namespace {

std::string RefusalWords(const Placement& placement, std::uint64_t offset, std::uint64_t groupStart,
                         const Limits& counts) {
  const std::int64_t own =
      static_cast<std::int64_t>(offset) - static_cast<std::int64_t>(groupStart);
  const std::string movedTo =
      HexNumber(static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) + placement.delta));
  switch (placement.why) {
    case Refusal::TooShortToSearch: return "too short to search" + std::string(kWouldGiveContext);
    case Refusal::NotFound:
      if (!counts.windowGiven)
        return "not found: the old bytes stand nowhere in TARGET (the code there changed; see "
               "show PATCH TARGET)";
      return "not found within --window " + std::to_string(counts.window) + " bytes";
    case Refusal::TooManyPlaces:
      return "ambiguous: more than " + std::to_string(counts.maxPlaces) + " places agree on " +
             std::to_string(counts.minMatch) + " or more bytes";
    case Refusal::TooShort:
      return "too short: at best " + std::to_string(placement.score) + " bytes agree" +
             (counts.withOriginal ? "" : std::string(kWouldGiveContext));
    case Refusal::Ambiguous: return "ambiguous: " + RivalsText(placement, own, true);
    case Refusal::NearTie: return "ambiguous: " + RivalsText(placement, own, false);
    case Refusal::AgainstMap:
      return "its move (" + SignedMove(placement.delta) +
             ") disagrees with the strings around it (" + BandText(placement.around) + ")";
    case Refusal::AgainstNeighbours:
      return "its move (" + SignedMove(placement.delta) +
             ") disagrees with the records around it (" + BandText(placement.around) + ")";
    case Refusal::AlreadyApplied: return "already applied at " + movedTo;
    case Refusal::Overlaps:
      return "its new place " + movedTo + " overlaps line " +
             std::to_string(placement.overlapsLine) + "'s";
    case Refusal::LookAlikeImage:
      return "ambiguous: " + movedTo + " is where ORIGINAL's look-alike at " +
             HexNumber(
                 static_cast<std::uint64_t>(static_cast<std::int64_t>(placement.lookAlike) + own)) +
             " went";
    case Refusal::Unconfirmed:
      return "the strings around it (" + BandText(placement.around) +
             ") confirm no place of its old bytes";
    case Refusal::LoneMove: {
      const std::uint64_t distance =
          placement.delta < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(placement.delta)
                              : static_cast<std::uint64_t>(placement.delta);
      return "only its own " + std::to_string(placement.score) + " bytes agree, at " + movedTo +
             " (0x" + HexNumber(distance) + " bytes away); --from ORIGINAL would confirm it";
    }
    case Refusal::ContextOutside:
      return "its context at " + movedTo + " runs past the ends of TARGET";
    case Refusal::None: break;
  }
  return {};
}

}  // namespace

std::string RefusalText(const Placement& placement, std::uint64_t offset, std::uint64_t groupStart,
                        const Limits& counts) {
  std::string text = RefusalWords(placement, offset, groupStart, counts);
  if (RefusalReason(placement.why) == "ambiguous")
    text += counts.withOriginal ? kWiderRecordWouldTell : kOriginalWouldTell;
  return text;
}

}  // namespace hexmend::kit
