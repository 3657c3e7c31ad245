// The target as records would leave it, without writing to it: its bytes,
// read through its own handle, under the pages the records wrote. Pages are
// cached in memory up to a fixed number; when the cache is full, the pages
// written go into an unnamed scratch copy of the target, made then, which
// is read from on. Memory stays bounded whatever the patch, and records
// close together cost memory operations, not calls.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/store/scratch_file.h"
#include "patchfile/record_interpreter.h"
#include "platform/file_system.h"

namespace hexmend::kit {

class TargetView {
 public:
  static constexpr std::size_t kPageSize = 4096;
  // 4 MiB of pages.
  static constexpr std::size_t kCachedPages = 1024;

  // `cachedPages` is for tests, which make it small.
  TargetView(FileSystem& files, FileId target, std::uint64_t size,
             std::size_t cachedPages = kCachedPages);
  ~TargetView();
  TargetView(const TargetView&) = delete;
  TargetView& operator=(const TargetView&) = delete;

  // The bytes at [position, position + count), fewer past the end; false
  // when the target or the scratch copy cannot be read.
  bool Read(std::uint64_t position, std::size_t count, std::vector<std::uint8_t>& bytes);
  // False when the scratch copy cannot be made, written or read.
  bool Write(std::uint64_t position, std::span<const std::uint8_t> bytes);
  // The view as a file of its own: the scratch copy, made where it is not
  // yet, with every page written in it, handed to the caller, who closes it.
  // The view is spent after. kNoFile on a failure (TargetFailure or
  // ScratchFailure tells which).
  FileId TakeAsFile();
  // The first failure of reading the target, or 0.
  IoStatus TargetFailure() const { return targetFailure_; }
  // The first failure of making, writing or reading the scratch copy, or 0.
  IoStatus ScratchFailure() const { return scratchFailure_; }

 private:
  // The cached page holding `page`, read in where it is not; null on a
  // failure.
  std::uint8_t* Page(std::uint64_t page);
  std::uint8_t* PageAt(std::uint32_t slot) const { return memory_.get() + slot * kPageSize; }
  std::size_t PageLength(std::uint64_t page) const;
  bool ReadFromBase(std::uint64_t position, std::span<std::uint8_t> into);
  // Makes room: the pages written go into the scratch copy, and the cache
  // empties.
  bool Empty();
  bool WriteDirtyPages();
  bool MakeScratchCopy();
  bool FailTarget(IoStatus status);
  bool FailScratch(IoStatus status);

  FileSystem& files_;
  const FileId target_;
  const std::uint64_t size_;
  const std::size_t cachedPages_;
  // Not value-initialised: only pages used are ever touched.
  std::unique_ptr<std::uint8_t[]> memory_;
  std::vector<std::uint64_t> pageOfSlot_;
  std::vector<bool> dirty_;
  std::unordered_map<std::uint64_t, std::uint32_t> slotOfPage_;
  // The last page asked for, which the next record most often asks again.
  std::uint64_t lastPage_ = UINT64_MAX;
  std::uint32_t lastSlot_ = 0;
  std::size_t dirtyPages_ = 0;
  ScratchFile scratch_;
  IoStatus targetFailure_;
  IoStatus scratchFailure_;
};

// A record loop's sink that proves each record's old bytes on the view and
// goes on after a mismatch, as the kit's dry runs do; found_ holds the bytes
// the view gave the last record.
class ProvedOnView : public RecordSink {
 public:
  explicit ProvedOnView(TargetView& view) : view_(view) {}

  // Where the view fails, the bytes it gave are no verdict on the patch:
  // the record's acceptance stops the loop.
  OldBytes ProveOld(std::uint32_t offset, std::span<const std::uint8_t> old, int) override {
    if (!view_.Read(offset, old.size(), found_)) return OldBytes::Match;
    if (found_.size() < old.size()) return OldBytes::Short;
    return std::equal(old.begin(), old.end(), found_.begin()) ? OldBytes::Match : OldBytes::Differ;
  }
  bool StopsAtMismatch() const override { return false; }

 protected:
  TargetView& view_;
  std::vector<std::uint8_t> found_;
};

// A record loop's sink that applies each record to the view, stopping at
// the first whose old bytes are not there, which it names as check would;
// Applied sees each record that applies.
class AppliedOnView : public ProvedOnView {
 public:
  explicit AppliedOnView(TargetView& view) : ProvedOnView(view) {}

  bool Accept(const PatchRecord& record) override;
  const std::string& Mismatch() const { return mismatch_; }
  std::uint64_t Records() const { return records_; }

 protected:
  virtual void Applied(const PatchRecord&) {}

 private:
  std::string mismatch_;
  std::uint64_t records_ = 0;
};

// "mismatch: expected 01 02, found 03 04", as the kit reports a record.
std::string MismatchText(std::span<const std::uint8_t> expected,
                         std::span<const std::uint8_t> found);

}  // namespace hexmend::kit
