#include "kit/store/target_view.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "patchfile/writer.h"

namespace hexmend::kit {

TargetView::TargetView(FileSystem& files, FileId target, std::uint64_t size,
                       std::size_t cachedPages)
    : files_(files),
      target_(target),
      size_(size),
      cachedPages_(std::max<std::size_t>(cachedPages, 2)),
      memory_(new std::uint8_t[cachedPages_ * kPageSize]),
      scratch_(files) {
  pageOfSlot_.reserve(cachedPages_);
  dirty_.reserve(cachedPages_);
  slotOfPage_.reserve(cachedPages_);
}

TargetView::~TargetView() = default;

bool TargetView::FailTarget(IoStatus status) {
  // Only the first failure is kept, as later ones may merely follow from it; the false lets
  // callers return the call itself.
  if (!targetFailure_.Failed()) targetFailure_ = status;
  return false;
}

bool TargetView::FailScratch(IoStatus status) {
  if (!scratchFailure_.Failed()) scratchFailure_ = status;
  return false;
}

std::size_t TargetView::PageLength(std::uint64_t page) const {
  // The last page may be short: of 10000 bytes, page 2 has 10000 - 8192 = 1808. The page must
  // start before `size_`, or the subtraction wraps.
  return static_cast<std::size_t>(std::min<std::uint64_t>(kPageSize, size_ - page * kPageSize));
}

// From the scratch copy once there is one, else from the target.
bool TargetView::ReadFromBase(std::uint64_t position, std::span<std::uint8_t> into) {
  if (scratch_.Made()) {
    const IoStatus status = scratch_.ReadExact(position, into);
    return !status.Failed() || FailScratch(status);
  }
  std::size_t got = 0;
  if (const IoStatus status = files_.Read(target_, position, into, got); status.Failed())
    return FailTarget(status);
  return got == into.size() || FailTarget(StatusFromErrno(EIO));  // the target shrank
}

std::uint8_t* TargetView::Page(std::uint64_t page) {
  // `lastPage_` is UINT64_MAX while the cache is empty, a number no page within the target has, so
  // this cannot match a stale slot.
  if (page == lastPage_) return PageAt(lastSlot_);
  if (const auto found = slotOfPage_.find(page); found != slotOfPage_.end()) {
    lastPage_ = page;
    lastSlot_ = found->second;
    return PageAt(lastSlot_);
  }
  // Slots fill in order and are freed all together, so the next free slot is the number in use.
  // Emptying lets the slots be filled anew, so a pointer from an earlier call must not be used
  // after this one.
  if (pageOfSlot_.size() == cachedPages_ && !Empty()) return nullptr;
  const auto slot = static_cast<std::uint32_t>(pageOfSlot_.size());
  // The page is entered in the tables only after its bytes have come, so a failed read leaves no
  // slot that claims to hold it.
  if (!ReadFromBase(page * kPageSize, std::span(PageAt(slot), PageLength(page)))) return nullptr;
  pageOfSlot_.push_back(page);
  dirty_.push_back(false);
  slotOfPage_.emplace(page, slot);
  lastPage_ = page;
  lastSlot_ = slot;
  return PageAt(slot);
}

bool TargetView::Read(std::uint64_t position, std::size_t count, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (scratchFailure_.Failed()) return false;
  if (position >= size_) return true;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - position)));
  if (bytes.size() > 2 * kPageSize) {
    // A long read comes from the base at once, with the written pages over it.
    if (!ReadFromBase(position, bytes)) return false;
    for (std::uint64_t page = position / kPageSize; page * kPageSize < position + bytes.size();
         ++page) {
      const auto found = slotOfPage_.find(page);
      // Clean pages equal the base and need no copying; only dirty ones hold bytes that the base
      // lacks.
      if (found == slotOfPage_.end() || !dirty_[found->second]) continue;
      // The part of the page inside the read: for 10000 bytes at 5000, page 1 gives 5000 to 8192
      // and page 3 gives 12288 to 15000.
      const std::uint64_t from = std::max(position, page * kPageSize);
      const std::uint64_t to = std::min(position + bytes.size(), page * kPageSize + kPageSize);
      std::memcpy(bytes.data() + (from - position),
                  PageAt(found->second) + (from - page * kPageSize),
                  static_cast<std::size_t>(to - from));
    }
    return true;
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const std::uint64_t at = position + done;
    const std::uint8_t* page = Page(at / kPageSize);
    if (page == nullptr) return false;
    const std::size_t within = static_cast<std::size_t>(at % kPageSize);
    // A read may cross pages: 10 bytes at 4090 take 6 from page 0 and 4 from page 1.
    const std::size_t take = std::min(bytes.size() - done, kPageSize - within);
    std::memcpy(bytes.data() + done, page + within, take);
    done += take;
  }
  return true;
}

bool TargetView::Write(std::uint64_t position, std::span<const std::uint8_t> bytes) {
  if (scratchFailure_.Failed()) return false;
  if (position >= size_) return true;  // nothing stands there to change
  // Bytes past the end are dropped, so the view keeps the target's size.
  bytes = bytes.first(
      static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size_ - position)));
  for (std::size_t done = 0; done < bytes.size();) {
    const std::uint64_t at = position + done;
    std::uint8_t* page = Page(at / kPageSize);
    if (page == nullptr) return false;
    // Page leaves `lastSlot_` at the slot it returned, on each path that succeeds. The mark comes
    // after that call, which may have emptied the cache, and the count goes up once a page however
    // often it is written.
    if (!dirty_[lastSlot_]) {
      dirty_[lastSlot_] = true;
      ++dirtyPages_;
    }
    const std::size_t within = static_cast<std::size_t>(at % kPageSize);
    const std::size_t take = std::min(bytes.size() - done, kPageSize - within);
    std::memcpy(page + within, bytes.data() + done, take);
    done += take;
  }
  return true;
}

bool TargetView::Empty() {
  // Dirty pages go out before anything is cleared, as the cache holds the only copy of their
  // changes. Clean pages are just dropped, since the base can give them again.
  if (dirtyPages_ > 0 && !WriteDirtyPages()) return false;
  pageOfSlot_.clear();
  dirty_.clear();
  slotOfPage_.clear();
  lastPage_ = UINT64_MAX;
  dirtyPages_ = 0;
  return true;
}

// In order of the pages, each run of pages that follow one another in the
// target and in memory with one call, as records in order leave them.
bool TargetView::WriteDirtyPages() {
  // The copy has to be whole before pages go into it, because from then on the pages not written
  // are read from it too.
  if (!scratch_.Made() && !MakeScratchCopy()) return false;
  std::vector<std::uint32_t> slots;
  slots.reserve(dirtyPages_);
  for (std::uint32_t slot = 0; slot < pageOfSlot_.size(); ++slot) {
    if (dirty_[slot]) slots.push_back(slot);
  }
  std::sort(slots.begin(), slots.end(),
            [&](std::uint32_t a, std::uint32_t b) { return pageOfSlot_[a] < pageOfSlot_[b]; });
  for (std::size_t first = 0; first < slots.size();) {
    std::size_t last = first + 1;
    // Both the slots and the pages must be neighbours, for one span of memory to match one range
    // of the file. Slots 4, 5 and 6 with pages 10, 11 and 20 make two writes: 8192 bytes at 40960,
    // then page 20 alone.
    while (last < slots.size() && slots[last] == slots[last - 1] + 1 &&
           pageOfSlot_[slots[last]] == pageOfSlot_[slots[last - 1]] + 1) {
      ++last;
    }
    const std::uint64_t start = pageOfSlot_[slots[first]] * kPageSize;
    // Cut at `size_`, as the rest of a short last page's slot was never filled and would lengthen
    // the copy.
    const std::uint64_t end = std::min(size_, (pageOfSlot_[slots[last - 1]] + 1) * kPageSize);
    const std::span<const std::uint8_t> run(PageAt(slots[first]),
                                            static_cast<std::size_t>(end - start));
    // Within the copy's length only a disk that shares blocks runs out.
    if (const IoStatus status = scratch_.WriteExact(start, run); status.Failed())
      return FailScratch(status);
    first = last;
  }
  return true;
}

// The whole target, in order, block by block.
bool TargetView::MakeScratchCopy() {
  if (const IoStatus status = scratch_.Make(); status.Failed()) return FailScratch(status);
  std::array<std::uint8_t, std::size_t{64} * 1024> block;
  for (std::uint64_t position = 0; position < size_;) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size_ - position));
    std::size_t got = 0;
    if (const IoStatus status = files_.Read(target_, position, std::span(block).first(wanted), got);
        status.Failed()) {
      return FailTarget(status);
    }
    if (got == 0) return FailTarget(StatusFromErrno(EIO));  // the target shrank
    if (const IoStatus status = files_.WriteInOrder(scratch_.Handle(), std::span(block).first(got));
        status.Failed()) {
      return FailScratch(status);
    }
    position += got;
  }
  return true;
}

std::string MismatchText(std::span<const std::uint8_t> expected,
                         std::span<const std::uint8_t> found) {
  return "mismatch: expected " + HexList(expected) + ", found " + HexList(found);
}

}  // namespace hexmend::kit
