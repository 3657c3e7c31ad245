/*
 * Gives records back sorted by offset, then index, in bounded memory. Add gathers them and spills
 * each full buffer to scratch as a sorted run; Sort must follow the last Add and precede the first
 * Next, which then merges the runs. If nothing was spilled, Next simply walks the sorted buffer.
 */
#include "kit/show/shown_records.h"

#include <algorithm>

namespace hexmend::kit {
namespace {

bool InOrder(const ShownRecord& a, const ShownRecord& b) {
  // std::sort is not stable, so the index is what keeps records at one offset in order.
  return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
}

std::span<const std::uint8_t> RecordBytes(const void* data, std::size_t size) {
  return {static_cast<const std::uint8_t*>(data), size};
}

}  // namespace

IoStatus ShownRecords::Add(const ShownRecord& record) {
  buffer_.push_back(record);
  return buffer_.size() < kRunRecords ? kIoOk : Spill();
}

IoStatus ShownRecords::Spill() {
  std::sort(buffer_.begin(), buffer_.end(), InOrder);
  const std::size_t bytes = buffer_.size() * sizeof(ShownRecord);
  if (const IoStatus status =
          scratch_.WriteExact(spilled_ * sizeof(ShownRecord), RecordBytes(buffer_.data(), bytes));
      status.Failed()) {
    return status;
  }
  // Positions are in records, not bytes; they are multiplied by the record size only when reading
  // or writing.
  runs_.push_back({spilled_, spilled_ + buffer_.size(), {}, 0});
  spilled_ += buffer_.size();
  buffer_.clear();
  return kIoOk;
}

IoStatus ShownRecords::Sort() {
  if (runs_.empty()) {
    std::sort(buffer_.begin(), buffer_.end(), InOrder);
    return kIoOk;
  }
  // Once a run exists, Next reads from runs alone, so the rest must be spilled too.
  if (!buffer_.empty()) {
    if (const IoStatus status = Spill(); status.Failed()) return status;
  }
  buffer_.shrink_to_fit();
  for (Run& run : runs_) {
    if (const IoStatus status = Refill(run); status.Failed()) return status;
  }
  return kIoOk;
}

// Reads the run's next records, as many as its share of about 2 MiB.
IoStatus ShownRecords::Refill(Run& run) {
  // With four runs each holds about 512 KiB. The minimum of one matters with very many runs: a
  // share of zero would make a run look finished.
  const std::size_t share =
      std::max<std::size_t>(1, (2u << 20) / sizeof(ShownRecord) / runs_.size());
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(share, run.end - run.next));
  run.held.resize(count);
  run.at = 0;
  if (count == 0) return kIoOk;
  std::span<std::uint8_t> into(reinterpret_cast<std::uint8_t*>(run.held.data()),
                               count * sizeof(ShownRecord));
  if (const IoStatus status = scratch_.ReadExact(run.next * sizeof(ShownRecord), into);
      status.Failed()) {
    return status;
  }
  run.next += count;
  return kIoOk;
}

IoStatus ShownRecords::Next(std::optional<ShownRecord>& record) {
  record.reset();
  if (runs_.empty()) {
    if (inMemory_ < buffer_.size()) record = buffer_[inMemory_++];
    return kIoOk;
  }
  // The smallest head of the runs; there are few, and a heap gains little.
  Run* smallest = nullptr;
  for (Run& run : runs_) {
    if (run.at == run.held.size()) continue;
    if (smallest == nullptr || InOrder(run.held[run.at], smallest->held[smallest->at]))
      smallest = &run;
  }
  if (smallest == nullptr) return kIoOk;
  record = smallest->held[smallest->at++];
  // Refilled at once, so an empty `held` in the loop above can only mean that the run is used up.
  if (smallest->at == smallest->held.size()) return Refill(*smallest);
  return kIoOk;
}

}  // namespace hexmend::kit
