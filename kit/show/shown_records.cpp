#include "kit/show/shown_records.h"

#include <algorithm>
#include <cerrno>

namespace hexmend::kit {
namespace {

bool InOrder(const ShownRecord& a, const ShownRecord& b) {
  return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
}

std::span<const std::uint8_t> RecordBytes(const void* data, std::size_t size) {
  return {static_cast<const std::uint8_t*>(data), size};
}

}  // namespace

ShownRecords::~ShownRecords() {
  if (file_ != kNoFile) (void)files_.Close(file_);
}

IoStatus ShownRecords::Add(const ShownRecord& record) {
  buffer_.push_back(record);
  return buffer_.size() < kRunRecords ? kIoOk : Spill();
}

IoStatus ShownRecords::Spill() {
  std::sort(buffer_.begin(), buffer_.end(), InOrder);
  if (file_ == kNoFile) {
    if (const IoStatus status = files_.CreateScratch(file_); status.Failed()) return status;
  }
  const std::size_t bytes = buffer_.size() * sizeof(ShownRecord);
  std::size_t put = 0;
  if (const IoStatus status = files_.Write(file_, spilled_ * sizeof(ShownRecord),
                                           RecordBytes(buffer_.data(), bytes), put);
      status.Failed()) {
    return status;
  }
  if (put != bytes) return StatusFromErrno(ENOSPC);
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
  const std::size_t share =
      std::max<std::size_t>(1, (2u << 20) / sizeof(ShownRecord) / runs_.size());
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(share, run.end - run.next));
  run.held.resize(count);
  run.at = 0;
  if (count == 0) return kIoOk;
  std::size_t got = 0;
  std::span<std::uint8_t> into(reinterpret_cast<std::uint8_t*>(run.held.data()),
                               count * sizeof(ShownRecord));
  if (const IoStatus status = files_.Read(file_, run.next * sizeof(ShownRecord), into, got);
      status.Failed()) {
    return status;
  }
  if (got != into.size()) return StatusFromErrno(EIO);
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
  if (smallest->at == smallest->held.size()) return Refill(*smallest);
  return kIoOk;
}

}  // namespace hexmend::kit
