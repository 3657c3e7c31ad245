#include "kit/store/scratch_file.h"

#include <cerrno>

namespace hexmend::kit {

IoStatus ScratchFile::WriteExact(std::uint64_t position, std::span<const std::uint8_t> bytes) {
  if (const IoStatus status = Make(); status.Failed()) return status;
  std::size_t put = 0;
  if (const IoStatus status = file_.Files().Write(file_.Handle(), position, bytes, put);
      status.Failed())
    return status;
  return put == bytes.size() ? kIoOk : StatusFromErrno(ENOSPC);
}

IoStatus ScratchFile::ReadExact(std::uint64_t position, std::span<std::uint8_t> into) {
  if (!file_.Open()) return StatusFromErrno(EIO);
  std::size_t got = 0;
  if (const IoStatus status = file_.Files().Read(file_.Handle(), position, into, got);
      status.Failed())
    return status;
  return got == into.size() ? kIoOk : StatusFromErrno(EIO);
}

}  // namespace hexmend::kit
