#include "kit/reverse_patch.h"

#include "kit/kit_status.h"
#include "kit/patch_input.h"
#include "kit/record_index.h"
#include "patchfile/fields.h"
#include "patchfile/line_reader.h"
#include "patchfile/record_interpreter.h"
#include "patchfile/sum_lines.h"
#include "patchfile/writer.h"

namespace hexmend::kit {
namespace {

// Proves old bytes only against the target's length, which is all that is
// known without the target; keeps nothing, for the records are read again.
class LengthSink final : public RecordSink {
 public:
  explicit LengthSink(std::uint64_t size) : size_(size) {}
  OldBytes ProveOld(std::uint32_t offset, std::span<const std::uint8_t> old, int) override {
    return std::uint64_t{offset} + old.size() <= size_ ? OldBytes::Match : OldBytes::Short;
  }
  bool Accept(const PatchRecord&) override { return true; }

 private:
  const std::uint64_t size_;
};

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
  if (ReadSumLines(reader, sums).Failed())
    return Fail(errors, request.patch + ": cannot be read to the end");
  LengthSink sink(header.size < 0 ? 0 : static_cast<std::uint64_t>(header.size));
  RecordIndex index(sink);
  const RecordsOutcome read = FeedRecords(reader, index, header.size, sums ? 8 : 5);
  if (read.end == RecordsEnd::ReadError)
    return Fail(errors, request.patch + ": cannot be read to the end");
  if (read.end == RecordsEnd::Fault) {
    return Fail(errors, request.patch + ": line " + std::to_string(read.line) + ": " +
                            std::string(read.fault));
  }

  PatchHeader reversed = header;
  reversed.description = ("Undo: " + header.description).substr(0, ShortText::kCapacity);
  (void)undo.Write(HeaderText(reversed));
  // The undo's file before is the patch's after, and the other way round.
  if (sums) (void)undo.Write(SumLinesText({sums->after, sums->before, sums->records}));
  const bool intact = index.VisitBackwards(reader, header.size, [&](const StoredRecord& record) {
    return !undo.Write(RecordText(record.offset, record.New(), record.Old())).Failed();
  });
  if (!intact) return Fail(errors, request.patch + ": changed while it was read");
  return KitStatus::Done;
}

}  // namespace hexmend::kit
