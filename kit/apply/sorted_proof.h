// apply's check of a patch it expects to apply: the records are proved on
// the view of the target in batches sorted by offset, as applying them would
// leave it, so the view's pages are visited in order whatever the patch's
// order. Records of one batch whose bytes overlap would depend on their file
// order, and a record whose old bytes differ needs check's own report: at
// either the proof gives up, for check's pass in file order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kit/store/target_view.h"
#include "patchfile/record_interpreter.h"

namespace hexmend::kit {

class SortedProof final : public SizeProvedSink {
 public:
  // `lines` sees every line and comment as the loop reads them; 2 MiB of
  // records' bytes are held at most (`batchBytes` is for tests).
  SortedProof(TargetView& view, RecordSink& lines, std::uint64_t size,
              std::size_t batchBytes = kBatchBytes);

  bool WantsLines() const override { return lines_.WantsLines(); }
  void Read(int line, std::string_view text) override { lines_.Read(line, text); }
  bool Comment(std::string_view text) override { return lines_.Comment(text); }
  bool Accept(const PatchRecord& record) override;
  void Settle(RecordsOutcome& outcome) override;

  // Whether a record differed, records of a batch overlapped, or the view
  // failed: the records are then not all proved.
  bool GaveUp() const { return gaveUp_; }
  std::uint64_t Records() const { return records_; }
  // The bytes whose new value differs from the old.
  std::uint64_t BytesChanged() const { return bytesChanged_; }

 private:
  static constexpr std::size_t kBatchBytes = 2 << 20;

  // Proves the held records in order of their offsets, and writes them.
  void ProveBatch();

  TargetView& view_;
  RecordSink& lines_;
  const std::size_t batchBytes_;
  // Each record as its offset, count, old and new bytes, one after another.
  std::vector<std::uint8_t> held_;
  // A record's offset above where it starts in held_, so sorting orders
  // the records by offset.
  std::vector<std::uint64_t> order_;
  std::vector<std::uint8_t> found_;
  bool gaveUp_ = false;
  std::uint64_t records_ = 0;
  std::uint64_t bytesChanged_ = 0;
};

}  // namespace hexmend::kit
