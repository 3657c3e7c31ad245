// Relocate's confirmation by the bytes around a group, with ORIGINAL: the
// strings near the group that stand once in ORIGINAL and once in TARGET name
// the move of its neighbourhood, and the group's old bytes must stand where
// that move puts them. The files are read through probes, so a table test
// can hold them in vectors.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kit/relocate/placement.h"
#include "kit/relocate/wide_compares.h"
#include "platform/file_system.h"

namespace hexmend::kit {

// The bytes of one file, read at any position.
class ByteProbe {
 public:
  virtual ~ByteProbe() = default;
  virtual std::uint64_t Size() const = 0;
  // Fills `into` from `at`; the range lies inside the file.
  virtual IoStatus Read(std::uint64_t at, std::span<std::uint8_t> into) = 0;
};

// A probe of a file open for reading.
class FileProbe final : public ByteProbe {
 public:
  FileProbe(FileSystem& files, FileId file, std::uint64_t size)
      : files_(files), file_(file), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  IoStatus Read(std::uint64_t at, std::span<std::uint8_t> into) override;

 private:
  FileSystem& files_;
  FileId file_;
  std::uint64_t size_;
};

// A probe of bytes held in memory.
class HeldProbe final : public ByteProbe {
 public:
  explicit HeldProbe(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  IoStatus Read(std::uint64_t at, std::span<std::uint8_t> into) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// How far from a group its neighbourhood's strings are looked for, and how
// long they are.
inline constexpr std::uint64_t kNeighbourhood = 2048;
inline constexpr std::uint64_t kNeighbourString = 12;
// How far a neighbour's move may lie outside the map's band: code removed
// or added between the nearest pairs and the group.
inline constexpr std::int64_t kNeighbourSlack = 32;
// Bands wider than this say too little to look for neighbours through.
inline constexpr std::int64_t kWidestBand = 4096;
// A place named by one side only must agree with ORIGINAL this far on each
// side of the group: a guard added at a function's start leaves the old
// bytes just after it, with nothing of ORIGINAL's before them.
inline constexpr std::uint64_t kSideAgreement = 4;

struct Neighbourhood {
  std::uint64_t start = 0;  // the group's, in ORIGINAL
  std::span<const std::uint8_t> old;
  MoveBand band;              // the map's, around the group
  std::uint64_t context = 0;  // bytes each side compared with ORIGINAL
  std::uint64_t minMatch = 0;
};

// Where the group's place stands in TARGET and how many bytes agree with
// ORIGINAL there, as the search counts them.
struct Agreement {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  std::uint64_t total = 0;
};

enum class Confirmed {
  NoEvidence,   // no neighbour stands once in each file: the search decides
  Placed,       // at `delta`, `score` bytes agreeing
  LookAlikes,   // the neighbours name two places and the old bytes stand at both
  Unconfirmed,  // the neighbours name moves `named`, but the bytes do not confirm one
};

struct Confirmation {
  Confirmed how = Confirmed::NoEvidence;
  std::int64_t delta = 0;
  std::uint64_t score = 0;
  MoveBand named;                     // the moves the neighbours name
  std::array<Candidate, 2> rivals{};  // LookAlikes: the places, in TARGET
};

// A string near a group, and the first and fourth bytes of its 4-byte
// pieces, looked for together.
struct NeighbourString {
  explicit NeighbourString(const std::uint8_t* bytes);
  const std::uint8_t* bytes;
  KeyPairTables pieces;
};

// The place of the window where the string stands, if it stands there once
// and nowhere there but for two bytes or fewer: a string whose identity
// hangs on a byte or two (the end of a displacement in a table of
// look-alikes) stands once by chance.
std::optional<std::uint64_t> SoleCopyIn(std::span<const std::uint8_t> window,
                                        const NeighbourString& string);

// The held windows of both files around a group, and what they tell.
class NeighbourWindows {
 public:
  // Reads ORIGINAL around the group, far enough to hold the neighbours and
  // every look-alike the band could send to the same place; then TARGET
  // where the band moves that.
  IoStatus ReadOriginal(const Neighbourhood& group, ByteProbe& original);
  IoStatus ReadTarget(ByteProbe& target);

  // The move the nearest neighbour on a side names, if one counts.
  std::optional<std::int64_t> SideMove(bool before) const;
  std::uint64_t Start() const { return group_.start; }
  std::uint64_t OriginalSize() const { return originalSize_; }
  std::uint64_t TargetSize() const { return targetSize_; }
  // Whether the old bytes stand in TARGET at `at`.
  bool Holds(std::int64_t at) const;
  // How ORIGINAL at `from` (holding the old bytes) and TARGET at `at` agree.
  Agreement AgreementAt(std::uint64_t from, std::int64_t at) const;
  // A place of ORIGINAL other than the group's that holds its old bytes and
  // whose move to `at` the band allows, agreeing there as well as the group
  // or better: `at` is then as much that look-alike's image.
  std::optional<std::uint64_t> LookAlikeOf(std::int64_t at) const;

 private:
  // The same in [from, to) of the held bytes, which start at `held`.
  std::optional<std::uint64_t> SoleCopyInHeld(const std::vector<std::uint8_t>& bytes,
                                              std::uint64_t from, std::uint64_t to,
                                              std::uint64_t held,
                                              const NeighbourString& string) const;

  Neighbourhood group_;
  std::uint64_t originalSize_ = 0;
  std::uint64_t targetSize_ = 0;
  std::uint64_t originalEnd_ = 0;  // of the range read
  std::uint64_t originalFrom_ = 0;
  std::vector<std::uint8_t> original_;
  std::int64_t targetFrom_ = 0;
  std::vector<std::uint8_t> target_;
};

// The place the group's neighbourhood gives it, from the windows read.
Confirmation Confirm(const Neighbourhood& group, const NeighbourWindows& windows);

// The search's placement of a group, as its neighbourhood settles it: their
// place where they name one; where they name moves but confirm none, a
// refusal; where they name nothing, the search's place, but where it is as
// well the image of a look-alike ORIGINAL holds.
Placement Settle(const Confirmation& confirmation, const NeighbourWindows& windows,
                 const Placement& searched);

}  // namespace hexmend::kit
