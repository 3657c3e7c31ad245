#include "kit/target_view.h"

#include <algorithm>
#include <array>

namespace hexmend::kit {

TargetView::~TargetView() {
  if (scratch_ != kNoFile) (void)files_.Close(scratch_);
}

bool TargetView::Read(std::uint64_t position, std::size_t count, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (position >= size_) return true;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - position)));
  std::size_t got = 0;
  if (scratch_ != kNoFile) {
    if (files_.Read(scratch_, position, bytes, got).Failed()) return false;
    bytes.resize(got);
    return true;
  }
  if (target_.Seek(position).Failed() || target_.ReadBlock(bytes, got).Failed()) {
    return false;
  }
  bytes.resize(got);
  for (auto at = written_.lower_bound(position);
       at != written_.end() && at->first < position + bytes.size(); ++at) {
    bytes[static_cast<std::size_t>(at->first - position)] = at->second;
  }
  return true;
}

bool TargetView::Write(std::uint64_t position, std::span<const std::uint8_t> bytes) {
  if (scratch_ == kNoFile && written_.size() + bytes.size() > kHeldBytes && !MoveToScratch())
    return false;
  if (scratch_ != kNoFile) {
    std::size_t put = 0;
    return !files_.Write(scratch_, position, bytes, put).Failed() && put == bytes.size();
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) written_[position + i] = bytes[i];
  return true;
}

// Copies the target into a scratch file and the held bytes over it.
bool TargetView::MoveToScratch() {
  if (files_.CreateScratch(scratch_).Failed()) return false;
  std::array<std::uint8_t, 64 * 1024> block;
  for (std::uint64_t position = 0; position < size_;) {
    std::size_t got = 0;
    if (target_.Seek(position).Failed() || target_.ReadBlock(block, got).Failed() || got == 0) {
      return false;
    }
    std::size_t put = 0;
    if (files_.Write(scratch_, position, std::span(block).first(got), put).Failed() || put < got)
      return false;
    position += got;
  }
  for (const auto& [position, byte] : written_) {
    std::size_t put = 0;
    if (files_.Write(scratch_, position, std::span(&byte, 1), put).Failed() || put != 1)
      return false;
  }
  written_.clear();
  return true;
}

}  // namespace hexmend::kit
