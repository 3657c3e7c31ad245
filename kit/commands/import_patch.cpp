#include "kit/commands/import_patch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "kit/commands/make_patch.h"
#include "kit/foreign/bps_reader.h"
#include "kit/foreign/crc32.h"
#include "kit/foreign/crc_trailer.h"
#include "kit/foreign/formats.h"
#include "kit/foreign/ips_reader.h"
#include "kit/foreign/patch_bytes.h"
#include "kit/foreign/ups_reader.h"
#include "kit/patch_input.h"
#include "kit/store/target_view.h"
#include "patchfile/short_text.h"
#include "platform/sha256.h"

namespace hexmend::kit {
namespace {

std::string HexOf(std::span<const std::uint8_t> bytes) {
  std::string text;
  char digits[3];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// A file's CRC32 in one pass; a failed read, or 0.
IoStatus CrcOf(FileSystem& files, FileId file, Crc32& crc) {
  std::vector<std::uint8_t> block(std::size_t{256} * 1024);
  for (std::uint64_t position = 0;;) {
    std::size_t got = 0;
    if (const IoStatus status = files.Read(file, position, block, got); status.Failed())
      return status;
    if (got == 0) return kIoOk;
    crc.Update(std::span(block).first(got));
    position += got;
  }
}

// ORIGINAL's CRC32 and SHA-1 taken on make's blocks, for the note an IPS
// patch gets once ORIGINAL is read.
class IpsNote final : public BlockWatcher {
 public:
  IpsNote(TextOutput& errors, std::string lead) : errors_(errors), lead_(std::move(lead)) {}

  void Blocks(std::span<const std::uint8_t> original, std::span<const std::uint8_t>) override {
    crc_.Update(original);
    if (sha1_.Ready()) sha1_.Update(original);
  }
  KitStatus Finished() override {
    const std::string sha1 = sha1_.Ready() ? HexOf(sha1_.Final()) : "";
    return Complain(errors_,
                    "note: " + lead_ + ", CRC32 " + Crc32Text(crc_.Value()) + ", SHA-1 " + sha1,
                    KitStatus::Done);
  }

 private:
  TextOutput& errors_;
  const std::string lead_;
  Crc32 crc_;
  Sha1 sha1_;
};

// The result's CRC32 taken on make's blocks, and proved before anything is
// written; the note, where there is one, said once it is.
class ResultProof final : public BlockWatcher {
 public:
  ResultProof(TextOutput& errors, const ImportRequest& request, std::uint32_t expected,
              std::string note)
      : errors_(errors), request_(request), expected_(expected), note_(std::move(note)) {}

  void Blocks(std::span<const std::uint8_t>, std::span<const std::uint8_t> result) override {
    crc_.Update(result);
  }
  KitStatus Finished() override {
    if (crc_.Value() != expected_) {
      return Complain(errors_,
                      request_.foreign + " makes a file with CRC32 " + Crc32Text(crc_.Value()) +
                          " from " + request_.original + ", not the " + Crc32Text(expected_) +
                          " it gives",
                      KitStatus::Failed);
    }
    if (!note_.empty()) Complain(errors_, "note: " + note_, KitStatus::Done);
    return KitStatus::Done;
  }

 private:
  TextOutput& errors_;
  const ImportRequest& request_;
  const std::uint32_t expected_;
  const std::string note_;
  Crc32 crc_;
};

// How a run of a patch changes the bytes under it.
enum class Laying { Over, Xor };

// The result as make reads it: ORIGINAL's blocks with the runs of a patch
// laid over them, read again in file order, each after the one before, as a
// first read found them. The result is never written anywhere.
template <typename Runs, Laying kLaying>
class RunOverlay final : public ModifiedOverlay {
 public:
  template <typename Shape>
  RunOverlay(PatchBytes& bytes, const Shape& shape, TextOutput& errors, std::string name)
      : bytes_(bytes), runs_(bytes, shape), errors_(errors), name_(std::move(name)) {}

  bool Lay(std::uint64_t position, std::span<std::uint8_t> block) override {
    const std::uint64_t blockEnd = position + block.size();
    for (;;) {
      if (!held_ && !NextRun()) return ended_;
      if (offset_ >= blockEnd) return true;
      const std::uint64_t end = offset_ + run_.size();
      const std::uint64_t from = std::max(offset_, position);
      const std::uint64_t to = std::min(end, blockEnd);
      if (from < to) {
        LayPart(block.data() + (from - position), run_.data() + (from - offset_),
                static_cast<std::size_t>(to - from));
      }
      if (end > blockEnd) return true;  // it goes on in the next block
      held_ = false;
    }
  }

 private:
  static void LayPart(std::uint8_t* under, const std::uint8_t* part, std::size_t count) {
    if constexpr (kLaying == Laying::Over) {
      std::memcpy(under, part, count);
    } else {
      for (std::size_t i = 0; i < count; ++i) under[i] ^= part[i];
    }
  }

  // False at the end of the runs, where `ended_` is set, or on a failure, said.
  bool NextRun() {
    if (ended_) return false;
    held_ = runs_.Next(offset_, run_);
    if (held_) return true;
    if (bytes_.Stopped() == PatchBytes::Stop::ReadFailed) {
      Complain(errors_, CannotRead(name_, bytes_.Failure()), KitStatus::Failed);
    } else if (!runs_.Damage().empty()) {
      Complain(errors_, name_ + ": " + runs_.Damage(), KitStatus::Failed);
    } else {
      ended_ = true;
    }
    return false;
  }

  PatchBytes& bytes_;
  Runs runs_;
  TextOutput& errors_;
  const std::string name_;
  bool held_ = false;  // a run not yet laid whole
  bool ended_ = false;
  std::uint64_t offset_ = 0;
  std::span<const std::uint8_t> run_;
};

class Importing {
 public:
  Importing(const ImportRequest& request, FileSystem& files, TextOutput& errors)
      : request_(request), files_(files), errors_(errors), foreign_(files), original_(files) {}
  Importing(const Importing&) = delete;
  Importing& operator=(const Importing&) = delete;

  KitStatus Run(TextOutput& patch, Progress& progress);

 private:
  KitStatus Fail(const std::string& message, KitStatus status = KitStatus::Failed) {
    return Complain(errors_, message, status);
  }
  KitStatus Damaged(const std::string& damage) {
    return Fail(request_.foreign + ": " + damage, KitStatus::BadPatch);
  }
  KitStatus OpenFiles();
  MakeRequest MakeRequestFor() const;
  KitStatus RunIps(MakeRequest& make, TextOutput& patch, Progress& progress);
  // The patch read once, for its damage and the result's size.
  KitStatus CheckIps(const IpsLayout& layout, bool& ascending);
  KitStatus SumOriginal();
  KitStatus ReadTrailer();
  // The patch after its mark, up to its CRC32s.
  PatchBytes CheckedBytes() const {
    return PatchBytes(files_, foreign_.Handle(), kUpsMark.size(), foreignSize_ - kCrcTrailerBytes);
  }
  // Each with the result's CRC32 proved on make's blocks.
  KitStatus RunUps(MakeRequest& make, TextOutput& patch, Progress& progress);
  KitStatus RunBps(MakeRequest& make, TextOutput& patch, Progress& progress);
  // The patch read once, for its damage and what it is for; the result's
  // expected CRC32.
  KitStatus CheckUps(std::uint32_t& resultCrc);
  // The sizes, and whether the patch is for ORIGINAL.
  KitStatus CheckBpsHead(PatchBytes& bytes);
  // The patch read once, for its damage and whether it copies.
  KitStatus CheckBps(bool& copies);
  // The result in the view's scratch file, handed over in `file`.
  KitStatus DecodeBps(FileId& file);
  KitStatus ViewOutcome(const TargetView& result);
  // The patch's failures, then its damage.
  KitStatus PatchOutcome(const PatchBytes& bytes, const std::string& damage);
  // The view's failures, then the patch's.
  KitStatus Outcome(const TargetView& result, const PatchBytes& bytes, const std::string& damage);
  KitStatus RefuseOtherSize(std::uint64_t resultSize);
  KitStatus RefuseOtherFile(std::uint32_t crc, std::uint64_t size);
  KitStatus MakeProved(MakeRequest& make, std::uint32_t resultCrc, TextOutput& patch,
                       Progress& progress);

  const ImportRequest& request_;
  FileSystem& files_;
  TextOutput& errors_;
  InputFile foreign_;
  InputFile original_;
  std::uint64_t foreignSize_ = 0;
  std::uint64_t size_ = 0;
  ForeignFormat format_ = ForeignFormat::Ips;
  std::uint32_t crc_ = 0;
  CrcTrailer crcs_;
  std::string note_;  // said once the result is proved
};

KitStatus Importing::OpenFiles() {
  if (const std::string problem = foreign_.Open(request_.foreign, foreignSize_); !problem.empty())
    return Fail(problem);
  std::array<std::uint8_t, kLongestMark> start{};
  std::size_t got = 0;
  if (const IoStatus status = files_.Read(foreign_.Handle(), 0, start, got); status.Failed())
    return Fail(CannotRead(request_.foreign, status));
  const std::optional<ForeignFormat> format = FormatOf(std::span(start).first(got));
  if (!format) return Damaged("not an IPS, UPS or BPS patch");
  format_ = *format;
  if (const std::string problem = original_.Open(request_.original, size_); !problem.empty())
    return Fail(problem);
  return KitStatus::Done;
}

KitStatus Importing::ReadTrailer() {
  const TrailerRead read = ReadCrcTrailer(files_, foreign_.Handle(), foreignSize_, kUpsMark.size());
  if (read.failure.Failed()) return Fail(CannotRead(request_.foreign, read.failure));
  if (!read.damage.empty()) return Damaged(read.damage);
  crcs_ = read.crcs;
  return KitStatus::Done;
}

KitStatus Importing::SumOriginal() {
  Crc32 crc;
  if (const IoStatus status = CrcOf(files_, original_.Handle(), crc); status.Failed())
    return Fail(CannotRead(request_.original, status));
  crc_ = crc.Value();
  return KitStatus::Done;
}

KitStatus Importing::RefuseOtherSize(std::uint64_t resultSize) {
  return Fail(request_.foreign + " makes a file of " + std::to_string(resultSize) + " bytes from " +
              request_.original + "'s " + std::to_string(size_) +
              ": a patch cannot change a file's size");
}

KitStatus Importing::RefuseOtherFile(std::uint32_t crc, std::uint64_t size) {
  if (crc == crc_) {
    return Fail(request_.foreign + " was made for a file of " + std::to_string(size) + " bytes; " +
                request_.original + " has " + std::to_string(size_));
  }
  return Fail(request_.foreign + " was made for a file with CRC32 " + Crc32Text(crc) + "; " +
              request_.original + "'s is " + Crc32Text(crc_));
}

KitStatus Importing::ViewOutcome(const TargetView& result) {
  if (result.ScratchFailure().Failed()) return Fail(ScratchFailed(result.ScratchFailure()));
  if (result.TargetFailure().Failed())
    return Fail(CannotRead(request_.original, result.TargetFailure()));
  return KitStatus::Done;
}

KitStatus Importing::PatchOutcome(const PatchBytes& bytes, const std::string& damage) {
  if (bytes.Stopped() == PatchBytes::Stop::ReadFailed)
    return Fail(CannotRead(request_.foreign, bytes.Failure()));
  if (!damage.empty()) return Damaged(damage);
  return KitStatus::Done;
}

KitStatus Importing::Outcome(const TargetView& result, const PatchBytes& bytes,
                             const std::string& damage) {
  if (const KitStatus status = ViewOutcome(result); status != KitStatus::Done) return status;
  return PatchOutcome(bytes, damage);
}

KitStatus Importing::CheckIps(const IpsLayout& layout, bool& ascending) {
  PatchBytes bytes(files_, foreign_.Handle(), layout.mark.size(), foreignSize_);
  const IpsRead read = ReadIps(bytes, layout, size_, [](std::uint64_t, auto) {});
  if (const KitStatus status = PatchOutcome(bytes, read.damage); status != KitStatus::Done)
    return status;
  if (read.size != size_) return RefuseOtherSize(read.size);
  ascending = read.ascending;
  return KitStatus::Done;
}

// Records in order are laid over ORIGINAL's blocks as make reads them; others,
// where a later one may write over an earlier, go onto a view first.
KitStatus Importing::RunIps(MakeRequest& make, TextOutput& patch, Progress& progress) {
  const IpsLayout& layout = format_ == ForeignFormat::Ips ? kIps : kIps32;
  bool ascending = true;
  if (const KitStatus status = CheckIps(layout, ascending); status != KitStatus::Done)
    return status;
  IpsNote note(errors_, request_.foreign + " names no file: " + request_.original + " is " +
                            std::to_string(size_) + " bytes");
  make.watcher = &note;
  PatchBytes bytes(files_, foreign_.Handle(), layout.mark.size(), foreignSize_);
  if (ascending) {
    RunOverlay<IpsRecords, Laying::Over> overlay(bytes, layout, errors_, request_.foreign);
    make.overlay = &overlay;
    return MakePatch(make, files_, patch, errors_, progress);
  }
  TargetView result(files_, original_.Handle(), size_);
  const IpsRead read = ReadIps(bytes, layout, result, size_);
  if (const KitStatus status = Outcome(result, bytes, read.damage); status != KitStatus::Done)
    return status;
  make.modifiedFile = result.TakeAsFile();
  if (make.modifiedFile == kNoFile) return ViewOutcome(result);
  return MakePatch(make, files_, patch, errors_, progress);
}

// The XOR turns the output back into the input too: a patch whose output
// ORIGINAL is imports as its undo.
KitStatus Importing::CheckUps(std::uint32_t& resultCrc) {
  PatchBytes bytes = CheckedBytes();
  UpsSizes sizes;
  const std::string damage = ReadUpsSizes(bytes, sizes);
  if (const KitStatus status = PatchOutcome(bytes, damage); status != KitStatus::Done)
    return status;
  const bool forward = crcs_.source == crc_ && sizes.input == size_;
  const bool undo = !forward && crcs_.target == crc_ && sizes.output == size_;
  if (!forward && !undo) return RefuseOtherFile(crcs_.source, sizes.input);
  const std::uint64_t resultSize = forward ? sizes.output : sizes.input;
  if (resultSize != size_) return RefuseOtherSize(resultSize);
  if (const KitStatus status = PatchOutcome(bytes, ReadUpsHunks(bytes, size_));
      status != KitStatus::Done) {
    return status;
  }
  resultCrc = forward ? crcs_.target : crcs_.source;
  if (undo) {
    note_ = request_.original + " is the file " + request_.foreign +
            " makes, not the one it is for: the patch imported undoes it";
  }
  return KitStatus::Done;
}

// UPS hunks always come in order: the result is ORIGINAL's blocks with the
// XOR bytes laid over them as make reads them.
KitStatus Importing::RunUps(MakeRequest& make, TextOutput& patch, Progress& progress) {
  std::uint32_t resultCrc = 0;
  if (const KitStatus status = CheckUps(resultCrc); status != KitStatus::Done) return status;
  PatchBytes bytes = CheckedBytes();
  UpsSizes sizes;
  (void)ReadUpsSizes(bytes, sizes);
  RunOverlay<UpsRuns, Laying::Xor> overlay(bytes, size_, errors_, request_.foreign);
  make.overlay = &overlay;
  return MakeProved(make, resultCrc, patch, progress);
}

// A BPS patch that only reads, from the source where its bytes stand and
// from the patch, is laid over ORIGINAL's blocks as make reads them; one
// that copies makes the result in the view's scratch file, which make reads,
// as a copy from the target reads back what it wrote.
KitStatus Importing::RunBps(MakeRequest& make, TextOutput& patch, Progress& progress) {
  bool copies = false;
  if (const KitStatus status = CheckBps(copies); status != KitStatus::Done) return status;
  if (copies) {
    if (const KitStatus status = DecodeBps(make.modifiedFile); status != KitStatus::Done)
      return status;
    return MakeProved(make, crcs_.target, patch, progress);
  }
  PatchBytes bytes = CheckedBytes();
  BpsSizes sizes;
  (void)ReadBpsHead(bytes, sizes);
  RunOverlay<BpsReads, Laying::Over> overlay(bytes, size_, errors_, request_.foreign);
  make.overlay = &overlay;
  return MakeProved(make, crcs_.target, patch, progress);
}

KitStatus Importing::CheckBpsHead(PatchBytes& bytes) {
  BpsSizes sizes;
  if (const KitStatus status = PatchOutcome(bytes, ReadBpsHead(bytes, sizes));
      status != KitStatus::Done) {
    return status;
  }
  if (crcs_.source != crc_ || sizes.source != size_)
    return RefuseOtherFile(crcs_.source, sizes.source);
  if (sizes.target != size_) return RefuseOtherSize(sizes.target);
  return KitStatus::Done;
}

KitStatus Importing::CheckBps(bool& copies) {
  PatchBytes bytes = CheckedBytes();
  if (const KitStatus status = CheckBpsHead(bytes); status != KitStatus::Done) return status;
  BpsReads reads(bytes, size_);
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> run;
  while (reads.Next(offset, run)) {
  }
  copies = reads.Copies();
  return PatchOutcome(bytes, reads.Damage());
}

KitStatus Importing::DecodeBps(FileId& file) {
  PatchBytes bytes = CheckedBytes();
  if (const KitStatus status = CheckBpsHead(bytes); status != KitStatus::Done) return status;
  TargetView result(files_, original_.Handle(), size_);
  BpsSource source{files_, original_.Handle(), size_, {}};
  const std::string actions = ReadBpsActions(bytes, source, result, size_);
  if (source.failure.Failed()) return Fail(CannotRead(request_.original, source.failure));
  if (const KitStatus status = Outcome(result, bytes, actions); status != KitStatus::Done)
    return status;
  file = result.TakeAsFile();
  return file == kNoFile ? ViewOutcome(result) : KitStatus::Done;
}

// make's records wait until the result's CRC32 is proved, so a result the
// patch does not give leaves nothing written.
KitStatus Importing::MakeProved(MakeRequest& make, std::uint32_t resultCrc, TextOutput& patch,
                                Progress& progress) {
  ResultProof proof(errors_, request_, resultCrc, note_);
  make.watcher = &proof;
  make.held = true;
  return MakePatch(make, files_, patch, errors_, progress);
}

MakeRequest Importing::MakeRequestFor() const {
  MakeRequest make;
  make.original = request_.original;
  make.modified = request_.foreign;
  make.description = request_.description.value_or(
      ("Imported from " + request_.foreign).substr(0, ShortText::kCapacity));
  make.target = request_.target;
  make.sums = request_.sums;
  make.context = request_.context;
  return make;
}

KitStatus Importing::Run(TextOutput& patch, Progress& progress) {
  if (const KitStatus status = OpenFiles(); status != KitStatus::Done) return status;
  MakeRequest make = MakeRequestFor();
  if (format_ == ForeignFormat::Ips || format_ == ForeignFormat::Ips32)
    return RunIps(make, patch, progress);
  if (const KitStatus status = ReadTrailer(); status != KitStatus::Done) return status;
  if (const KitStatus status = SumOriginal(); status != KitStatus::Done) return status;
  return format_ == ForeignFormat::Ups ? RunUps(make, patch, progress)
                                       : RunBps(make, patch, progress);
}

}  // namespace

KitStatus ImportPatch(const ImportRequest& request, FileSystem& files, TextOutput& patch,
                      TextOutput& errors, Progress& progress) {
  Importing importing(request, files, errors);
  return importing.Run(patch, progress);
}

}  // namespace hexmend::kit
