#include "kit/commands/reverse_patch.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "kit/kit_status.h"
#include "kit/patch_input.h"
#include "kit/sign/signature_line.h"
#include "kit/sign/signed_files.h"
#include "kit/store/record_spool.h"
#include "kit/store/spool.h"
#include "patchfile/fields.h"
#include "patchfile/line_reader.h"
#include "patchfile/preamble.h"
#include "patchfile/record_interpreter.h"
#include "patchfile/sum_lines.h"
#include "patchfile/writer.h"

namespace hexmend::kit {
namespace {

// The comment line of the undo: the text as the description has it.
std::string UndoComment(std::string_view text) {
  return "#" + ("Undo: " + std::string(text)).substr(0, ShortText::kCapacity - 1) + "\r\n";
}

// Proves old bytes only against the target's length, which is all that is
// known without the target, and spools each record, to be written last first,
// with the comments read before it, which go before it in the undo.
class SpoolingSink final : public SizeProvedSink {
 public:
  SpoolingSink(std::uint64_t size, RecordSpool& spool, Spool& comments)
      : SizeProvedSink(size), spool_(spool), comments_(comments) {}
  bool Comment(std::string_view text) override {
    // A signature signs this patch's bytes, never the undo's.
    if (SignatureOfComment(text)) return signatureLeft_ = true;
    if (pendingLength_ == 0) pendingAt_ = comments_.Size();
    const std::string line = UndoComment(text);
    pendingLength_ += static_cast<std::uint32_t>(line.size());
    return !comments_.Write(line).Failed();
  }
  // Read backwards, the note of a record's comments comes just before it.
  bool Accept(const PatchRecord& record) override {
    if (!spool_.Add(record.offset, record.oldBytes, record.newBytes)) return false;
    if (pendingLength_ == 0) return true;
    const bool noted = spool_.AddNote(pendingAt_, pendingLength_);
    pendingLength_ = 0;
    return noted;
  }
  // The comments after the last record, which stay last.
  std::pair<std::uint64_t, std::uint32_t> Trailing() const { return {pendingAt_, pendingLength_}; }
  bool SignatureLeft() const { return signatureLeft_; }

 private:
  RecordSpool& spool_;
  Spool& comments_;
  std::uint64_t pendingAt_ = 0;
  std::uint32_t pendingLength_ = 0;
  bool signatureLeft_ = false;
};

// Records' text goes out in pieces of about this size.
constexpr std::size_t kOutputChunk = std::size_t{64} * 1024;

KitStatus Fail(TextOutput& errors, const std::string& message) {
  return Complain(errors, message, KitStatus::BadPatch);
}

}  // namespace

KitStatus ReversePatch(const ReverseRequest& request, FileSystem& files, TextOutput& undo,
                       TextOutput& errors) {
  LineReader reader(files);
  if (const std::string problem = OpenPatch(files, request.patch, reader); !problem.empty())
    return Fail(errors, problem);
  Preamble preamble;
  const PreambleRead preambleRead = ReadPreamble(reader, preamble);
  if (!preambleRead.headerFault.empty())
    return Fail(errors, request.patch + ": " + std::string(preambleRead.headerFault));
  const PatchHeader& header = preamble.header;
  const std::optional<PatchSums>& sums = preamble.sums;
  // An undo of a patch that names no target or size would be a patch of nothing.
  if (header.target.empty()) return Fail(errors, request.patch + ": line 3 names no target");
  if (!header.sizeIsValid) return Fail(errors, request.patch + ": line 4 is not a size");
  if (preambleRead.sumsUnreadable) return Fail(errors, CannotReadToTheEnd(request.patch));
  RecordSpool spool(files);
  Spool comments(files);
  SpoolingSink sink(preamble.Size(), spool, comments);
  const RecordsOutcome read = FeedRecords(reader, sink, header.size, preamble.FirstRecordLine());
  for (const IoStatus failure : {spool.Failure(), comments.Failure()}) {
    if (failure.Failed()) return Fail(errors, ScratchFailed(failure));
  }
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
  std::string text;
  const auto putComments = [&](std::uint64_t at, std::uint32_t length) {
    if (comments.ReadAt(at, length, text).Failed()) return false;
    if (end - chunk.data() + static_cast<std::ptrdiff_t>(text.size()) >
            static_cast<std::ptrdiff_t>(kOutputChunk) &&
        !writeChunk()) {
      return false;
    }
    if (text.size() > kOutputChunk) return !undo.Write(text).Failed();
    end = std::copy(text.begin(), text.end(), end);
    return true;
  };
  bool commentsRead = true;
  const bool spooled = spool.VisitBackwards([&](const SpooledRecord& record) {
    if (record.noted) return commentsRead = putComments(record.noteAt, record.noteLength);
    end = PutRecordText(end, record.offset, record.newBytes, record.oldBytes);
    return end - chunk.data() < static_cast<std::ptrdiff_t>(kOutputChunk) || writeChunk();
  });
  if (!spooled) return Fail(errors, ScratchFailed(spool.Failure()));
  if (const auto [at, length] = sink.Trailing(); written && commentsRead && length > 0)
    commentsRead = putComments(at, length);
  if (!commentsRead && comments.Failure().Failed())
    return Fail(errors, ScratchFailed(comments.Failure()));
  if (written && commentsRead) writeChunk();
  // A last line after a Ctrl-Z is no comment the records show, but still a signature.
  if (sink.SignatureLeft() || SignatureLineAt(reader)) NoteSignatureDropped(errors, request.patch);
  return KitStatus::Done;
}

}  // namespace hexmend::kit
