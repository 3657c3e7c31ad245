#include "kit/reverse_patch.h"

#include <cstring>
#include <vector>

#include "app/record_interpreter.h"
#include "kit/kit_status.h"
#include "kit/patch_text.h"
#include "platform/line_reader.h"

namespace hexmend::kit {
namespace {

struct StoredRecord {
  std::uint32_t offset;
  std::vector<std::uint8_t> oldBytes;
  std::vector<std::uint8_t> newBytes;
};

// Keeps every record; old bytes are proved only against the target's length,
// which is all that is known without the target.
class CollectingSink final : public RecordSink {
 public:
  explicit CollectingSink(std::uint64_t size) : size_(size) {}

  OldBytes ProveOld(std::int32_t offset, std::span<const std::uint8_t> old) override {
    const std::uint64_t position = static_cast<std::uint32_t>(offset);
    return position + old.size() <= size_ ? OldBytes::Match : OldBytes::Short;
  }

  void Accept(const PatchRecord& record) override {
    records_.push_back({static_cast<std::uint32_t>(record.offset),
                        {record.oldBytes.begin(), record.oldBytes.end()},
                        {record.newBytes.begin(), record.newBytes.end()}});
  }

  const std::vector<StoredRecord>& Records() const { return records_; }

 private:
  const std::uint64_t size_;
  std::vector<StoredRecord> records_;
};

int Fail(TextOutput& errors, const std::string& message) {
  return Complain(errors, message, kKitBadPatch);
}

}  // namespace

int ReversePatch(const ReverseRequest& request, FileSystem& files, TextOutput& undo,
                 TextOutput& errors) {
  LineReader reader(files);
  if (const IoStatus status = reader.Open(request.patch); status.Failed()) {
    return Fail(errors, "cannot read " + request.patch + ": " + std::strerror(status.code));
  }
  PatchHeader header;
  if (const std::string_view fault = ReadPatchHeader(reader, header); !fault.empty()) {
    return Fail(errors, request.patch + ": " + std::string(fault));
  }
  CollectingSink sink(header.size < 0 ? 0 : static_cast<std::uint64_t>(header.size));
  RecordInterpreter records(sink, header.size);
  const RecordsRead read = FeedRecords(reader, records, [](std::string_view) {});
  if (read.status.Failed()) return Fail(errors, request.patch + ": cannot be read to the end");
  if (!read.fault.empty()) {
    return Fail(errors, request.patch + ": line " + std::to_string(records.Line()) + ": " +
                            std::string(read.fault));
  }
  (void)reader.Close();

  PatchHeader reversed = header;
  reversed.description = ("Undo: " + header.description).substr(0, ShortText::kCapacity);
  std::string text = HeaderText(reversed);
  for (auto at = sink.Records().rbegin(); at != sink.Records().rend(); ++at) {
    text += RecordText(at->offset, at->newBytes, at->oldBytes);
  }
  if (const IoStatus status = undo.Write(text); status.Failed()) {
    return Fail(errors, std::string("cannot write the undo patch: ") + std::strerror(status.code));
  }
  return kKitDone;
}

}  // namespace hexmend::kit
