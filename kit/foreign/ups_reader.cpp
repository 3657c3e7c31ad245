/*
 * Decodes UPS hunks from a PatchBytes into runs of XOR bytes with their offsets. Next keeps its
 * place between calls in position_ and inHunk_, so a long hunk comes out in pieces of at most kRun
 * bytes. It returns false both at the end and on damage, so a caller must then ask Damage(), as
 * ReadUpsHunks does to check hunks without using them.
 */
#include "kit/foreign/ups_reader.h"

#include <utility>

namespace hexmend::kit {
namespace {

// XOR bytes are read in runs of at most this many.
constexpr std::size_t kRun = 4096;

}  // namespace

std::string NumberProblem(const PatchBytes& patch, std::string_view what) {
  switch (patch.Stopped()) {
    case PatchBytes::Stop::TooLarge: return "a number is too large: " + std::string(what);
    case PatchBytes::Stop::ReadFailed: return "cannot be read to the end";
    default: return "a number runs past the end: " + std::string(what);
  }
}

std::string ReadUpsSizes(PatchBytes& patch, UpsSizes& sizes) {
  if (!patch.Number(sizes.input) || !patch.Number(sizes.output))
    return NumberProblem(patch, "its sizes");
  return {};
}

UpsRuns::UpsRuns(PatchBytes& patch, std::uint64_t size) : patch_(patch), size_(size) {
  xors_.reserve(kRun);
}

bool UpsRuns::Stop(std::string damage) {
  damage_ = std::move(damage);
  return false;
}

bool UpsRuns::PastTheEnd() {
  return Stop("a hunk changes bytes past the " + std::to_string(size_) + " bytes of the file");
}

bool UpsRuns::Next(std::uint64_t& offset, std::span<const std::uint8_t>& xors) {
  if (!inHunk_) {
    if (patch_.Left() == 0) return false;
    std::uint64_t skip = 0;
    if (!patch_.Number(skip)) return Stop(NumberProblem(patch_, "a hunk's skip"));
    // Refused before it is added, or a huge skip could wrap position_ round to a small offset.
    if (skip > size_) return PastTheEnd();
    position_ += skip;
    inHunk_ = true;
  }
  xors_.clear();
  // A hunk of exactly 4096 XOR bytes is followed by an empty run, once the next call meets its 00
  // byte.
  while (xors_.size() < kRun) {
    std::uint8_t x = 0;
    if (!patch_.Byte(x)) {
      if (patch_.Stopped() == PatchBytes::Stop::ReadFailed)
        return Stop("cannot be read to the end");
      return Stop("cut short: a hunk has no 00 byte to end it");
    }
    if (x == 0) {
      inHunk_ = false;
      break;
    }
    xors_.push_back(x);
  }
  if (!xors_.empty() && position_ + xors_.size() > size_) return PastTheEnd();
  offset = position_;
  xors = xors_;
  // A hunk that changes byte 63 of 64 leaves 64 here and its 00 byte makes 65, hence the size_ + 1
  // below.
  position_ += xors_.size();
  // The 00 byte stands for one more unchanged byte.
  if (!inHunk_ && ++position_ > size_ + 1) return PastTheEnd();
  return true;
}

std::string ReadUpsHunks(PatchBytes& patch, std::uint64_t size) {
  UpsRuns runs(patch, size);
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> xors;
  while (runs.Next(offset, xors)) {
  }
  return runs.Damage();
}

}  // namespace hexmend::kit
