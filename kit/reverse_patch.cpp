#include "kit/reverse_patch.h"

#include <vector>

#include "kit/kit_status.h"
#include "kit/patch_input.h"
#include "kit/record_spool.h"
#include "patchfile/fields.h"
#include "patchfile/line_reader.h"
#include "patchfile/record_interpreter.h"
#include "patchfile/sum_lines.h"
#include "patchfile/writer.h"

namespace hexmend::kit {
namespace {

// Proves old bytes only against the target's length, which is all that is
// known without the target, and spools each record, to be written last first.
class SpoolingSink final : public RecordSink {
 public:
  SpoolingSink(std::uint64_t size, RecordSpool& spool) : size_(size), spool_(spool) {}
  OldBytes ProveOld(std::uint32_t offset, std::span<const std::uint8_t> old, int) override {
    return std::uint64_t{offset} + old.size() <= size_ ? OldBytes::Match : OldBytes::Short;
  }
  bool Accept(const PatchRecord& record) override {
    return spool_.Add(record.offset, record.oldBytes, record.newBytes);
  }

 private:
  const std::uint64_t size_;
  RecordSpool& spool_;
};

// Records' text goes out in pieces of about this size.
constexpr std::size_t kOutputChunk = 64 * 1024;

KitStatus Fail(TextOutput& errors, const std::string& message) {
  return Complain(errors, message, KitStatus::BadPatch);
}

}  // namespace

KitStatus ReversePatch(const ReverseRequest& request, FileSystem& files, TextOutput& undo,
                       TextOutput& errors) {
  LineReader reader(files);
  if (const std::string problem = OpenPatch(files, request.patch, reader); !problem.empty())
    return Fail(errors, problem);
  PatchHeader header;
  if (const std::string_view fault = ReadPatchHeader(reader, header); !fault.empty()) {
    return Fail(errors, request.patch + ": " + std::string(fault));
  }
  // An undo of a patch that names no target or size would be a patch of nothing.
  if (header.target.empty()) return Fail(errors, request.patch + ": line 3 names no target");
  if (!header.sizeIsValid) return Fail(errors, request.patch + ": line 4 is not a size");

  std::optional<PatchSums> sums;
  if (ReadSumLines(reader, sums).Failed()) return Fail(errors, CannotReadToTheEnd(request.patch));
  RecordSpool spool(files);
  SpoolingSink sink(header.size < 0 ? 0 : static_cast<std::uint64_t>(header.size), spool);
  const RecordsOutcome read = FeedRecords(reader, sink, header.size, sums ? 8 : 5);
  if (spool.Failure().Failed())
    return Fail(errors, "cannot make a scratch copy: " + MessageOf(spool.Failure()));
  if (const std::string problem = RecordsProblem(request.patch, read); !problem.empty())
    return Fail(errors, problem);

  PatchHeader reversed = header;
  reversed.description = ("Undo: " + header.description).substr(0, ShortText::kCapacity);
  (void)undo.Write(HeaderText(reversed));
  // The undo's file before is the patch's after, and the other way round.
  if (sums) (void)undo.Write(SumLinesText({sums->after, sums->before, sums->records}));
  // The records' text is made in a chunk of its own and goes out whole.
  std::vector<char> chunk(kOutputChunk + kMostRecordText);
  char* end = chunk.data();
  bool written = true;
  const auto writeChunk = [&] {
    written = !undo.Write({chunk.data(), static_cast<std::size_t>(end - chunk.data())}).Failed();
    end = chunk.data();
    return written;
  };
  const bool spooled = spool.VisitBackwards([&](const SpooledRecord& record) {
    end = PutRecordText(end, record.offset, record.newBytes, record.oldBytes);
    return end - chunk.data() < static_cast<std::ptrdiff_t>(kOutputChunk) || writeChunk();
  });
  if (!spooled) return Fail(errors, "cannot make a scratch copy: " + MessageOf(spool.Failure()));
  if (written) writeChunk();
  return KitStatus::Done;
}

}  // namespace hexmend::kit
