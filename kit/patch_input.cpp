#include "kit/patch_input.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "kit/foreign/formats.h"
#include "kit/store/scratch_file.h"
#include "patchfile/writer.h"

namespace hexmend::kit {
namespace {

constexpr std::size_t kCopyBlock = std::size_t{64} * 1024;

// Where a patch cannot be opened: reading it, or making the scratch copy.
struct InputFailure {
  IoStatus status;
  // Set when making or writing the copy failed, not when reading the input did; OpenPatch picks
  // its message by it.
  bool scratch = false;
};

// Copies all of `from`, read in order, into the scratch file.
InputFailure CopyIntoScratch(FileSystem& files, FileId from, ScratchFile& scratch) {
  if (const IoStatus status = scratch.Make(); status.Failed()) return {status, true};
  std::array<std::uint8_t, kCopyBlock> buffer;
  // Only a read of 0 bytes ends the copy. A short read, usual from a pipe, moves `position` on by
  // `got`, and just those bytes are written, since the rest of the buffer is not part of this
  // read.
  for (std::uint64_t position = 0;;) {
    std::size_t got = 0;
    if (const IoStatus status = files.Read(from, position, buffer, got); status.Failed())
      return {status};
    if (got == 0) return {};
    if (const IoStatus status = files.WriteInOrder(scratch.Handle(), std::span(buffer).first(got));
        status.Failed()) {
      return {status, true};
    }
    position += got;
  }
}

// Whether the file ends as its format's mark says it does: an IPS mark
// begins many texts, but an IPS patch also ends with its end marker.
bool EndsAsMarked(FileSystem& files, FileId file, ForeignFormat format) {
  FileInfo info;
  if (files.Describe(file, info).Failed()) return false;
  std::array<std::uint8_t, kLongestTail> tail{};
  const std::uint64_t length = std::min<std::uint64_t>(info.size, tail.size());
  std::size_t got = 0;
  if (files.Read(file, info.size - length, std::span(tail).first(length), got).Failed())
    return false;
  return EndsAsMarked(format, std::span(tail).first(got));
}

// Opens the input for `reader`; `lineEnds` says why hexmend would misread
// its lines, or is empty; `foreign` names the format of a patch of another
// format's, or is empty; `copied` says the input was not a regular file.
InputFailure OpenPatchInput(FileSystem& files, const std::string& name, LineReader& reader,
                            std::string_view& lineEnds, std::string_view& foreign, bool& copied) {
  FileId file = kNoFile;
  InputFailure failure{name == "-" ? files.OpenStandardInput(file)
                                   : files.OpenForReading(name, file)};
  if (failure.status.Failed()) return failure;
  FileInfo info;
  failure.status = files.Describe(file, info);
  copied = !failure.status.Failed() && (name == "-" || !info.Regular());
  if (copied) {
    ScratchFile scratch(files);
    failure = CopyIntoScratch(files, file, scratch);
    (void)files.Close(file);
    file = scratch.Release();
  }
  // The first line's end is all the diagnosis needs.
  std::array<std::uint8_t, 512> start{};
  std::size_t got = 0;
  if (!failure.status.Failed()) failure.status = files.Read(file, 0, start, got);
  if (failure.status.Failed()) {
    if (file != kNoFile) (void)files.Close(file);
    return failure;
  }
  lineEnds = LineEndProblem(std::string_view(reinterpret_cast<const char*>(start.data()), got));
  if (const auto format = FormatOf(std::span(start).first(got));
      format && EndsAsMarked(files, file, *format)) {
    foreign = FormatName(*format);
  }
  reader.Adopt(file);
  return {};
}

}  // namespace

std::string_view LineEndProblem(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return "starts with a UTF-8 byte order mark, which hexmend reads as part of the signature";
  const std::size_t cr = bytes.find('\r');
  const std::size_t lf = bytes.find('\n');
  // The first CR and LF decide: "a\r\n" has CR at 1, LF at 2 and passes; "a\nb\r\n" has LF at 1,
  // before the CR at 3, and counts as LF only. Text with neither passes.
  if (lf != std::string_view::npos && (cr == std::string_view::npos || lf < cr))
    return "lines end in LF only; hexmend reads CR LF line ends";
  if (cr != std::string_view::npos && bytes.substr(cr, 3) == "\r\r\n")
    return "lines end in CR CR LF; hexmend reads CR LF line ends";
  return {};
}

std::string OpenInput(FileSystem& files, const std::string& name, FileId& file,
                      std::uint64_t& size) {
  IoStatus status = files.OpenRegularForReading(kCurrentDirectory, name, file);
  FileInfo info;
  // If this fails, `file` stays open for the caller to close, as InputFile does, and `size` is
  // left alone.
  if (!status.Failed()) status = files.Describe(file, info);
  if (status.Failed()) return CannotRead(name, status);
  size = info.size;
  return {};
}

std::string OpenPatch(FileSystem& files, const std::string& name, LineReader& reader) {
  std::string_view lineEnds;
  std::string_view foreign;
  bool copied = false;
  if (const InputFailure failure = OpenPatchInput(files, name, reader, lineEnds, foreign, copied);
      failure.status.Failed()) {
    return failure.scratch ? ScratchFailed(failure.status) : CannotRead(name, failure.status);
  }
  if (!foreign.empty()) {
    // import reads FOREIGN where it stands: a pipe has to be saved first.
    const std::string saved =
        copied ? "saved to a file, hexmend-kit import FILE" : "hexmend-kit import " + name;
    return name + " is " + (foreign.starts_with('I') ? "an " : "a ") + std::string(foreign) +
           " patch; " + saved + " ORIGINAL makes it a hexmend patch";
  }
  if (!lineEnds.empty()) return name + ": " + std::string(lineEnds);
  return {};
}

}  // namespace hexmend::kit
