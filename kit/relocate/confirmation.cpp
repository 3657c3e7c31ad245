#include "kit/relocate/confirmation.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstring>
#include <optional>

namespace hexmend::kit {
namespace {

// How far apart two named places may be for the bytes between them to be
// searched, and how far past them.
constexpr std::int64_t kSearchedBetween = 256;
constexpr std::int64_t kSearchedPast = 16;

bool DistinctEnough(const std::uint8_t* bytes) {
  std::bitset<256> seen;
  for (std::uint64_t i = 0; i < kNeighbourString; ++i) seen.set(bytes[i]);
  return seen.count() >= 3;
}

// Two differing bytes spoil at most two of a string's three 4-byte pieces,
// so a near copy holds one whole: where no piece's first and fourth bytes
// stand, no copy begins near.
constexpr std::uint64_t kPiece = kNeighbourString / 3;
constexpr std::uint64_t kPairsBlock = 64;  // positions KeyPairsAt looks at

// How many of the string's bytes differ at `at`, counted up to three.
int Differing(const std::uint8_t* at, const std::uint8_t* string) {
  int differing = 0;
  for (std::uint64_t i = 0; i < kNeighbourString && differing <= 2; ++i)
    differing += at[i] != string[i];
  return differing;
}

}  // namespace

IoStatus FileProbe::Read(std::uint64_t at, std::span<std::uint8_t> into) {
  for (std::size_t filled = 0; filled < into.size();) {
    std::size_t got = 0;
    if (const IoStatus status = files_.Read(file_, at + filled, into.subspan(filled), got);
        status.Failed())
      return status;
    if (got == 0) return StatusFromErrno(EIO);  // the file shrank
    filled += got;
  }
  return kIoOk;
}

IoStatus HeldProbe::Read(std::uint64_t at, std::span<std::uint8_t> into) {
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), into.size(), into.begin());
  return kIoOk;
}

IoStatus NeighbourWindows::ReadOriginal(const Neighbourhood& group, ByteProbe& original) {
  group_ = group;
  original_.clear();
  target_.clear();
  const std::int64_t width = group.band.high - group.band.low;
  if (width > kWidestBand) return kIoOk;
  const std::uint64_t reach = kNeighbourhood + static_cast<std::uint64_t>(width) +
                              2 * static_cast<std::uint64_t>(kNeighbourSlack) + group.context;
  originalSize_ = original.Size();
  originalEnd_ = std::min(original.Size(), group.start + group.old.size() + reach);
  originalFrom_ = group.start - std::min(group.start, reach);
  original_.resize(originalEnd_ - originalFrom_);
  return original.Read(originalFrom_, original_);
}

IoStatus NeighbourWindows::ReadTarget(ByteProbe& target) {
  if (original_.empty()) return kIoOk;
  targetSize_ = target.Size();
  const auto size = static_cast<std::int64_t>(target.Size());
  targetFrom_ = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(originalFrom_) + group_.band.low - kNeighbourSlack, 0, size);
  const std::int64_t targetEnd = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(originalEnd_) + group_.band.high + kNeighbourSlack, 0, size);
  target_.resize(static_cast<std::size_t>(std::max<std::int64_t>(targetEnd - targetFrom_, 0)));
  return target.Read(static_cast<std::uint64_t>(targetFrom_), target_);
}

NeighbourString::NeighbourString(const std::uint8_t* bytes)
    : bytes(bytes),
      pieces(TablesOf({{bytes[0], bytes[3]},
                       {bytes[kPiece], bytes[kPiece + 3]},
                       {bytes[2 * kPiece], bytes[2 * kPiece + 3]}})) {}

// One pass over the window finds exact and near copies alike.
std::optional<std::uint64_t> SoleCopyIn(std::span<const std::uint8_t> window,
                                        const NeighbourString& string) {
  if (window.size() < kNeighbourString) return std::nullopt;
  const std::uint64_t places = window.size() - kNeighbourString + 1;
  // Piece k of place p begins at position p + k * kPiece.
  const std::uint64_t positions = places + 2 * kPiece;
  const auto stands = [&](std::uint64_t position, std::uint64_t piece) {
    return std::memcmp(window.data() + position, string.bytes + piece * kPiece, kPiece) == 0;
  };
  std::optional<std::uint64_t> sole;
  bool spoilt = false;
  // Each place is compared once, from the first of its pieces standing whole.
  const auto lookAt = [&](std::uint64_t position) {
    for (std::uint64_t piece = 0; piece < 3 && !spoilt; ++piece) {
      if (position < piece * kPiece || !stands(position, piece)) continue;
      const std::uint64_t place = position - piece * kPiece;
      if (place >= places) continue;
      bool earlier = false;
      for (std::uint64_t k = 0; k < piece && !earlier; ++k) earlier = stands(place + k * kPiece, k);
      if (earlier) continue;
      const int differing = Differing(window.data() + place, string.bytes);
      if (differing > 2) continue;
      spoilt = differing > 0 || sole;
      sole = place;
    }
  };
  // A block's positions and the 3 bytes after them stand in the window; the
  // last block ends with the positions, its bits before `position` dropped.
  std::uint64_t position = 0;
  while (positions >= kPairsBlock && position < positions && !spoilt) {
    const std::uint64_t block = std::min(position, positions - kPairsBlock);
    const std::uint64_t looked = position - block;
    for (std::uint64_t found = KeyPairsAt(window.data() + block, string.pieces) >> looked << looked;
         found != 0 && !spoilt; found &= found - 1) {
      lookAt(block + static_cast<std::uint64_t>(std::countr_zero(found)));
    }
    position = block + kPairsBlock;
  }
  for (; position < positions && !spoilt; ++position) lookAt(position);
  if (spoilt) return std::nullopt;
  return sole;
}

// The same in [from, to) of the held bytes, which start at `held` in their
// file: the place in the file.
std::optional<std::uint64_t> NeighbourWindows::SoleCopyInHeld(
    const std::vector<std::uint8_t>& bytes, std::uint64_t from, std::uint64_t to,
    std::uint64_t held, const NeighbourString& string) const {
  from = std::max(from, held);
  to = std::min(to, held + bytes.size());
  if (to < from + kNeighbourString) return std::nullopt;
  const auto window = std::span(bytes).subspan(from - held, to - from);
  const std::optional<std::uint64_t> place = SoleCopyIn(window, string);
  if (!place) return std::nullopt;
  return from + *place;
}

std::optional<std::int64_t> NeighbourWindows::SideMove(bool before) const {
  if (original_.empty()) return std::nullopt;
  const std::uint64_t start = group_.start;
  const std::uint64_t end = start + group_.old.size();
  const std::uint64_t from = start - std::min(start, kNeighbourhood);
  const std::uint64_t to = end + kNeighbourhood;
  const auto low = group_.band.low - kNeighbourSlack;
  const auto high = group_.band.high + kNeighbourSlack;
  const std::uint64_t targetFrom =
      static_cast<std::uint64_t>(std::max<std::int64_t>(static_cast<std::int64_t>(from) + low, 0));
  const std::uint64_t targetTo =
      static_cast<std::uint64_t>(std::max<std::int64_t>(static_cast<std::int64_t>(to) + high, 0));
  const std::uint64_t heldEnd = originalFrom_ + original_.size();
  const auto tryAt = [&](std::uint64_t q) -> std::optional<std::int64_t> {
    const std::uint8_t* bytes = original_.data() + (q - originalFrom_);
    if (!DistinctEnough(bytes)) return std::nullopt;
    const NeighbourString string(bytes);
    // q holds the string, so it is the sole copy or none is.
    if (SoleCopyInHeld(original_, from, to, originalFrom_, string) != q) return std::nullopt;
    const std::optional<std::uint64_t> inTarget = SoleCopyInHeld(
        target_, targetFrom, targetTo, static_cast<std::uint64_t>(targetFrom_), string);
    if (!inTarget) return std::nullopt;
    const std::int64_t move = static_cast<std::int64_t>(*inTarget) - static_cast<std::int64_t>(q);
    if (move < low || move > high) return std::nullopt;
    return move;
  };
  if (before) {
    for (std::uint64_t q = start; q >= std::max(from, originalFrom_) + kNeighbourString;) {
      q -= 1;
      if (q + kNeighbourString > start) continue;
      if (const auto move = tryAt(q)) return move;
    }
    return std::nullopt;
  }
  for (std::uint64_t q = end; q + kNeighbourString <= std::min(to, heldEnd); ++q) {
    if (const auto move = tryAt(q)) return move;
  }
  return std::nullopt;
}

bool NeighbourWindows::Holds(std::int64_t at) const {
  const std::int64_t offset = at - targetFrom_;
  if (at < 0 || offset < 0 ||
      static_cast<std::uint64_t>(offset) + group_.old.size() > target_.size())
    return false;
  return std::equal(group_.old.begin(), group_.old.end(),
                    target_.begin() + static_cast<std::ptrdiff_t>(offset));
}

Agreement NeighbourWindows::AgreementAt(std::uint64_t from, std::int64_t at) const {
  const auto originalAt = [&](std::int64_t p) -> int {
    const std::int64_t i = p - static_cast<std::int64_t>(originalFrom_);
    return i < 0 || static_cast<std::uint64_t>(i) >= original_.size()
               ? -1
               : original_[static_cast<std::size_t>(i)];
  };
  const auto targetAt = [&](std::int64_t p) -> int {
    const std::int64_t i = p - targetFrom_;
    return i < 0 || static_cast<std::uint64_t>(i) >= target_.size()
               ? -2
               : target_[static_cast<std::size_t>(i)];
  };
  const auto size = static_cast<std::int64_t>(group_.old.size());
  const auto o = static_cast<std::int64_t>(from);
  Agreement agreement;
  while (agreement.before < group_.context &&
         originalAt(o - 1 - static_cast<std::int64_t>(agreement.before)) ==
             targetAt(at - 1 - static_cast<std::int64_t>(agreement.before))) {
    ++agreement.before;
  }
  while (agreement.after < group_.context &&
         originalAt(o + size + static_cast<std::int64_t>(agreement.after)) ==
             targetAt(at + size + static_cast<std::int64_t>(agreement.after))) {
    ++agreement.after;
  }
  agreement.total = group_.old.size() + agreement.before + agreement.after;
  return agreement;
}

std::optional<std::uint64_t> NeighbourWindows::LookAlikeOf(std::int64_t at) const {
  if (original_.empty()) return std::nullopt;
  const std::uint64_t own = AgreementAt(group_.start, at).total;
  const std::int64_t first = std::max<std::int64_t>(at - group_.band.high - kNeighbourSlack,
                                                    static_cast<std::int64_t>(originalFrom_));
  const std::int64_t last = std::min<std::int64_t>(
      at - group_.band.low + kNeighbourSlack,
      static_cast<std::int64_t>(originalFrom_ + original_.size() - group_.old.size()));
  for (std::int64_t o = first; o <= last; ++o) {
    if (o == static_cast<std::int64_t>(group_.start)) continue;
    const auto held = original_.begin() + (o - static_cast<std::int64_t>(originalFrom_));
    if (!std::equal(group_.old.begin(), group_.old.end(), held)) continue;
    if (AgreementAt(static_cast<std::uint64_t>(o), at).total >= own)
      return static_cast<std::uint64_t>(o);
  }
  return std::nullopt;
}

namespace {

// Whether the place, named by one side or found between the named ones,
// is the group's: enough agrees, on both sides, and no look-alike of
// ORIGINAL explains it as well.
bool StandsAlone(const Neighbourhood& group, const NeighbourWindows& windows, std::int64_t at) {
  const Agreement agreement = windows.AgreementAt(group.start, at);
  // At a file's start or end, no more can agree on that side than it has.
  const std::uint64_t before =
      std::min({kSideAgreement, group.start, static_cast<std::uint64_t>(at)});
  const std::uint64_t after =
      std::min({kSideAgreement, windows.OriginalSize() - group.start - group.old.size(),
                windows.TargetSize() - static_cast<std::uint64_t>(at) - group.old.size()});
  return agreement.total >= group.minMatch && agreement.before >= before &&
         agreement.after >= after && !windows.LookAlikeOf(at);
}

// The one place between the named ones where the old bytes stand and agree
// with ORIGINAL by the margin more than anywhere else there.
std::optional<std::int64_t> BestBetween(const Neighbourhood& group, const NeighbourWindows& windows,
                                        std::int64_t low, std::int64_t high, std::uint64_t& score) {
  if (high - low > kSearchedBetween) return std::nullopt;
  std::optional<std::int64_t> best;
  std::uint64_t bestTotal = 0;
  std::uint64_t next = 0;
  for (std::int64_t at = low - kSearchedPast; at <= high + kSearchedPast; ++at) {
    if (!windows.Holds(at)) continue;
    const std::uint64_t total = windows.AgreementAt(group.start, at).total;
    if (!best || total > bestTotal) {
      next = best ? bestTotal : next;
      best = at;
      bestTotal = total;
    } else {
      next = std::max(next, total);
    }
  }
  if (!best || bestTotal < group.minMatch) return std::nullopt;
  if (next >= group.minMatch && next + kNearTieMargin > bestTotal) return std::nullopt;
  if (!StandsAlone(group, windows, *best)) return std::nullopt;
  score = bestTotal;
  return best;
}

}  // namespace

Confirmation Confirm(const Neighbourhood& group, const NeighbourWindows& windows) {
  Confirmation confirmation;
  const std::optional<std::int64_t> before = windows.SideMove(true);
  const std::optional<std::int64_t> after = windows.SideMove(false);
  if (!before && !after) return confirmation;
  const std::int64_t low = std::min(before.value_or(*after), after.value_or(*before));
  const std::int64_t high = std::max(before.value_or(*after), after.value_or(*before));
  confirmation.named = {low, high};
  const auto start = static_cast<std::int64_t>(group.start);
  const auto place = [&](std::int64_t at, std::uint64_t score) {
    confirmation.how = Confirmed::Placed;
    confirmation.delta = at - start;
    confirmation.score = score;
    return confirmation;
  };
  const auto total = [&](std::int64_t at) { return windows.AgreementAt(group.start, at).total; };
  const bool lowHolds = windows.Holds(start + low);
  const bool highHolds = windows.Holds(start + high);
  // Named by both sides: confirmed by as many bytes as the search would
  // place it by, and by no look-alike of ORIGINAL as well.
  if (low == high && before && after && lowHolds && total(start + low) >= group.minMatch &&
      !windows.LookAlikeOf(start + low))
    return place(start + low, total(start + low));
  if (low != high && lowHolds && highHolds) {
    confirmation.how = Confirmed::LookAlikes;
    confirmation.rivals = {Candidate{static_cast<std::uint32_t>(start + low),
                                     static_cast<std::uint32_t>(total(start + low))},
                           Candidate{static_cast<std::uint32_t>(start + high),
                                     static_cast<std::uint32_t>(total(start + high))}};
    return confirmation;
  }
  for (const auto& [move, holds] : {std::pair{low, lowHolds}, std::pair{high, highHolds}}) {
    if (holds && StandsAlone(group, windows, start + move))
      return place(start + move, total(start + move));
  }
  std::uint64_t score = 0;
  if (const auto best = BestBetween(group, windows, start + low, start + high, score))
    return place(*best, score);
  confirmation.how = Confirmed::Unconfirmed;
  return confirmation;
}

}  // namespace hexmend::kit

namespace hexmend::kit {

Placement Settle(const Confirmation& confirmation, const NeighbourWindows& windows,
                 const Placement& searched) {
  Placement placement = searched;
  const auto start = static_cast<std::int64_t>(windows.Start());
  switch (confirmation.how) {
    case Confirmed::NoEvidence: {
      if (searched.placed != Placed::Searched) break;
      const std::optional<std::uint64_t> lookAlike = windows.LookAlikeOf(start + searched.delta);
      if (!lookAlike) break;
      placement.placed = Placed::No;
      placement.why = Refusal::LookAlikeImage;
      placement.lookAlike = *lookAlike;
      break;
    }
    case Confirmed::Placed:
      placement.placed = Placed::Confirmed;
      placement.why = Refusal::None;
      placement.delta = confirmation.delta;
      placement.score = confirmation.score;
      break;
    case Confirmed::LookAlikes: {
      placement.placed = Placed::No;
      const auto& [a, b] = confirmation.rivals;
      const bool tie = a.score == b.score;
      placement.why = tie ? Refusal::Ambiguous : Refusal::NearTie;
      placement.rivals = {a.score >= b.score ? a : b, a.score >= b.score ? b : a, Candidate{}};
      placement.rivalCount = 2;
      placement.rivalsKnown = 2;
      placement.rivalsMore = false;
      placement.score = placement.rivals[0].score;
      break;
    }
    case Confirmed::Unconfirmed:
      // The search's own refusal stands where it found nothing to place.
      if (searched.placed != Placed::Searched) break;
      placement.placed = Placed::No;
      placement.why = confirmation.named.Holds(searched.delta, kMoveTolerance)
                          ? Refusal::Unconfirmed
                          : Refusal::AgainstMap;
      placement.around = confirmation.named;
      break;
  }
  return placement;
}

}  // namespace hexmend::kit
