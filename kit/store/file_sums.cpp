/*
 * Reads a file block by block and hashes it, together with the same ranges as a view shows them,
 * so both sums come from one pass in constant memory. `sums` is written only after the last block,
 * so a failure leaves it as it was.
 */
#include "kit/store/file_sums.h"

#include <cerrno>
#include <vector>

namespace hexmend::kit {

IoStatus SumFile(FileSystem& files, FileId file, std::uint64_t size, TargetView* view,
                 FileSumsOut& sums, Progress& progress) {
  constexpr std::size_t kBlock = std::size_t{256} * 1024;
  Sha256 plain;
  Sha256 viewed;
  if (!plain.Ready() || !viewed.Ready()) return StatusFromErrno(ELIBACC);
  std::vector<std::uint8_t> block(kBlock);
  std::vector<std::uint8_t> shown;
  for (std::uint64_t position = 0; position < size;) {
    std::size_t got = 0;
    if (const IoStatus status = files.Read(file, position, block, got); status.Failed())
      return status;
    if (got == 0) return StatusFromErrno(EIO);  // the file shrank
    plain.Update(std::span(block).first(got));
    if (view != nullptr) {
      if (!view->Read(position, got, shown)) {
        // A scratch failure is returned first; without one, the target's is.
        const IoStatus failure = view->ScratchFailure();
        return failure.Failed() ? failure : view->TargetFailure();
      }
      viewed.Update(shown);
    }
    // Moves by what was read, not by the block size, so a short read leaves no gap.
    position += got;
    progress.Advance(position, size);
  }
  sums.file = plain.Final();
  if (view != nullptr) sums.view = viewed.Final();
  return kIoOk;
}

}  // namespace hexmend::kit
