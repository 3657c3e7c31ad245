#include "kit/commands/make_patch.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "kit/kit_status.h"
#include "kit/patch_input.h"
#include "kit/store/spool.h"
#include "patchfile/fields.h"
#include "patchfile/sum_lines.h"
#include "patchfile/writer.h"
#include "platform/binary_file.h"
#include "platform/sha256.h"

namespace hexmend::kit {
namespace {

constexpr std::size_t kBlockSize = std::size_t{256} * 1024;
constexpr std::size_t kFlushSize = std::size_t{64} * 1024;
// What a record costs in the patch's text: "OFS: ", "OLD: ", "NEW: " and
// their three line ends, less the blank that the last byte of each list
// lacks, besides the offset's digits; and each byte it holds (two digits and
// a blank, in both lists).
constexpr std::uint64_t kRecordCost = 3 * 5 + 3 * 2 - 2;
constexpr std::uint64_t kByteCost = std::uint64_t{2} * 3;

// Joining two changes across a gap of equal bytes pays while those bytes cost
// less than a record of its own.
bool JoiningPays(std::uint64_t gap, std::uint64_t offsetDigits) {
  return kByteCost * gap < kRecordCost + offsetDigits;
}

int HexDigits(std::uint64_t value) {
  int digits = 1;
  while (value >>= 4) ++digits;
  return digits;
}

// Gathers differing bytes, each with `context` equal bytes on each side,
// into records of at most 25 bytes, written as they fill: a longer stretch is
// several records side by side. Stretches that meet are one, and nearby ones
// are joined when that makes the patch smaller.
class RecordBuilder {
 public:
  RecordBuilder(std::string& text, std::uint64_t context) : text_(text), context_(context) {}

  // Whether the next byte must be taken, equal or not: it is a difference's
  // context after it.
  bool IsOpen() const { return trailing_ > 0; }
  std::uint64_t Records() const { return records_; }

  // Where the bytes for a difference at `position` begin: its context before
  // it, or the end of the stretch it joins. The equal bytes from there up to
  // it are taken before it.
  std::uint64_t StartFor(std::uint64_t position) {
    const std::uint64_t lead = position - std::min(position, context_);
    if (!pending_) return lead;
    if (lead <= end_) return end_;
    const bool joins = lead - start_ < kMaxRecordBytes &&
                       JoiningPays(lead - end_, static_cast<std::uint64_t>(HexDigits(lead)));
    if (joins) return end_;
    Flush();
    return lead;
  }

  // The byte at `position`, which follows the last one taken.
  void Take(std::uint64_t position, std::uint8_t before, std::uint8_t after) {
    if (length_ == kMaxRecordBytes) Flush();
    if (!pending_) {
      pending_ = true;
      start_ = position;
    }
    old_[length_] = before;
    new_[length_] = after;
    ++length_;
    end_ = position + 1;
    if (before != after) {
      trailing_ = context_;
    } else if (trailing_ > 0) {
      --trailing_;
    }
  }

  void Finish() {
    if (pending_) Flush();
  }

 private:
  void Flush() {
    AppendRecordText(text_, static_cast<std::uint32_t>(start_), std::span(old_).first(length_),
                     std::span(new_).first(length_));
    ++records_;
    pending_ = false;
    length_ = 0;
  }

  std::string& text_;
  const std::uint64_t context_;
  std::uint64_t trailing_ = 0;  // context bytes still to take after a difference
  bool pending_ = false;        // a record holds bytes not yet written
  std::uint64_t start_ = 0;     // of that record
  std::uint64_t end_ = 0;       // past the last byte taken
  std::size_t length_ = 0;
  std::array<std::uint8_t, kMaxRecordBytes> old_{};
  std::array<std::uint8_t, kMaxRecordBytes> new_{};
  std::uint64_t records_ = 0;
};

// Skips equal bytes in pages, then in lines, then one by one.
std::size_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t from,
                            std::size_t end) {
  for (std::size_t stride : {std::size_t{4096}, std::size_t{64}}) {
    while (from + stride <= end && std::memcmp(a + from, b + from, stride) == 0) from += stride;
  }
  while (from < end && a[from] == b[from]) ++from;
  return from;
}

// Takes the equal bytes that go before the difference at `i` of the block
// read at `position`: from the block, and those before it from ORIGINAL again,
// which is then read on where it stood.
bool TakeBytesBefore(RecordBuilder& records, BinaryFile& original, std::uint64_t position,
                     const std::vector<std::uint8_t>& block, std::size_t i, std::size_t got) {
  std::uint64_t from = records.StartFor(position + i);
  if (from < position) {
    std::array<std::uint8_t, 4096> earlier;
    if (original.Seek(from).Failed()) return false;
    while (from < position) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(earlier.size(), position - from));
      std::size_t read = 0;
      if (original.ReadBlock(std::span(earlier).first(want), read).Failed() || read != want)
        return false;
      for (std::size_t k = 0; k < read; ++k, ++from) records.Take(from, earlier[k], earlier[k]);
    }
    if (original.Seek(position + got).Failed()) return false;
  }
  for (; from < position + i; ++from) {
    const std::uint8_t byte = block[static_cast<std::size_t>(from - position)];
    records.Take(from, byte, byte);
  }
  return true;
}

// The next block of each file, as long in both, into `a` and `b`; MODIFIED's
// is ORIGINAL's under the overlay where there is one, which says why it fails.
KitStatus ReadBlocks(ModifiedOverlay* overlay, BinaryFile& original, BinaryFile& modified,
                     std::uint64_t position, std::vector<std::uint8_t>& a,
                     std::vector<std::uint8_t>& b, std::size_t& got, TextOutput& errors) {
  std::size_t gotB = 0;
  const bool read = !original.ReadBlock(a, got).Failed() && got > 0 &&
                    (overlay != nullptr || (!modified.ReadBlock(b, gotB).Failed() && gotB == got));
  if (!read) return Complain(errors, "cannot read the files to the end", KitStatus::Failed);
  if (overlay == nullptr) return KitStatus::Done;
  std::memcpy(b.data(), a.data(), got);
  return overlay->Lay(position, std::span(b).first(got)) ? KitStatus::Done : KitStatus::Failed;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

KitStatus Fail(TextOutput& errors, const std::string& message,
               KitStatus status = KitStatus::Failed) {
  return Complain(errors, message, status);
}

// A write that failed: the patch's own, which the runner words with its
// name, or the spool's that holds the records while the sums are made.
KitStatus WriteFailed(TextOutput& patch, TextOutput& errors, IoStatus status) {
  if (OutputFailed(patch)) return KitStatus::Failed;
  return Fail(errors, ScratchFailed(status));
}

}  // namespace

KitStatus MakePatch(const MakeRequest& request, FileSystem& files, TextOutput& patch,
                    TextOutput& errors, Progress& progress) {
  // A modified file handed over is closed on every return.
  BinaryFile modified(files);
  modified.Bind(request.modified);
  if (request.modifiedFile != kNoFile) modified.Adopt(request.modifiedFile);
  PatchHeader header;
  header.target = request.target.value_or(BaseName(request.original));
  // The default names the target, cut to fit a line; a given one must fit.
  header.description =
      request.description.value_or(("Patch for " + header.target).substr(0, ShortText::kCapacity));
  if (header.target.empty()) return Fail(errors, "the target name is empty", KitStatus::Usage);
  for (const auto& [what, text] : {std::pair{"the target name", &header.target},
                                   std::pair{"the description", &header.description}}) {
    const std::string_view problem = ProblemAsLine(*text);
    if (!problem.empty())
      return Fail(errors, std::string(what) + " " + std::string(problem), KitStatus::Usage);
  }

  BinaryFile original(files);
  original.Bind(request.original);
  std::uint64_t size = 0;
  std::uint64_t modifiedSize = 0;
  for (BinaryFile* file : {&original, &modified}) {
    if (file->IsOpen() || (file == &modified && request.overlay != nullptr)) continue;
    if (const IoStatus status = file->OpenRegularForReading(); status.Failed()) {
      return Fail(errors, CannotRead(file->Name(), status));
    }
  }
  if (original.Size(size).Failed()) return Fail(errors, "cannot measure the files");
  if (request.overlay != nullptr) {
    modifiedSize = size;
  } else if (modified.Size(modifiedSize).Failed()) {
    return Fail(errors, "cannot measure the files");
  }
  if (size != modifiedSize) {
    return Fail(errors, request.original + " has " + std::to_string(size) + " bytes and " +
                            request.modified + " " + std::to_string(modifiedSize) +
                            ": a patch cannot change a file's size");
  }
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return Fail(errors, request.original + " is larger than a patch can describe");
  }
  header.size = static_cast<std::int32_t>(size);

  // With sums, the records wait in a spool while both files are hashed; held,
  // until the watcher has seen them.
  std::optional<Spool> spool;
  if (request.sums || request.held) spool.emplace(files);
  TextOutput& recordsOut = spool ? static_cast<TextOutput&>(*spool) : patch;
  Sha256 originalSum;
  Sha256 modifiedSum;
  if (request.sums && (!originalSum.Ready() || !modifiedSum.Ready()))
    return Fail(errors, CannotRead("the files", StatusFromErrno(ELIBACC)));
  std::string text = spool ? "" : HeaderText(header);
  RecordBuilder records(text, request.context);
  std::vector<std::uint8_t> a(kBlockSize);
  std::vector<std::uint8_t> b(kBlockSize);
  for (std::uint64_t position = 0; position < size;) {
    std::size_t gotA = 0;
    if (const KitStatus status =
            ReadBlocks(request.overlay, original, modified, position, a, b, gotA, errors);
        status != KitStatus::Done) {
      return status;
    }
    if (request.sums) {
      originalSum.Update(std::span(a).first(gotA));
      modifiedSum.Update(std::span(b).first(gotA));
    }
    if (request.watcher != nullptr)
      request.watcher->Blocks(std::span(a).first(gotA), std::span(b).first(gotA));
    for (std::size_t i = 0; i < gotA; ++i) {
      if (!records.IsOpen()) {
        i = FirstDifference(a.data(), b.data(), i, gotA);
        if (i == gotA) break;
        if (!TakeBytesBefore(records, original, position, a, i, gotA))
          return Fail(errors, "cannot read the files to the end");
      }
      records.Take(position + i, a[i], b[i]);
    }
    position += gotA;
    progress.Advance(position, size);
    if (text.size() >= kFlushSize) {
      if (const IoStatus status = recordsOut.Write(text); status.Failed())
        return WriteFailed(patch, errors, status);
      text.clear();
    }
  }
  if (request.watcher != nullptr) {
    if (const KitStatus status = request.watcher->Finished(); status != KitStatus::Done)
      return status;
  }
  records.Finish();
  if (const IoStatus status = recordsOut.Write(text); status.Failed())
    return WriteFailed(patch, errors, status);
  if (spool) {
    std::string head = HeaderText(header);
    if (request.sums)
      head += SumLinesText({originalSum.Final(), modifiedSum.Final(), records.Records()});
    IoStatus status = patch.Write(head);
    if (!status.Failed()) status = spool->MoveTo(patch);
    if (status.Failed()) return WriteFailed(patch, errors, status);
  }
  (void)original.Close();
  (void)modified.Close();
  if (records.Records() == 0) {
    Complain(errors, "the files are identical; the patch has no records", KitStatus::Done);
  }
  return KitStatus::Done;
}

}  // namespace hexmend::kit
