#include "kit/commands/import_patch.h"

#include <array>
#include <cstdio>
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

// A file's CRC32, and its SHA-1 where asked, in one pass; a failed read, or 0.
IoStatus SumOf(FileSystem& files, FileId file, Crc32& crc, Sha1* sha1) {
  std::vector<std::uint8_t> block(std::size_t{256} * 1024);
  for (std::uint64_t position = 0;;) {
    std::size_t got = 0;
    if (const IoStatus status = files.Read(file, position, block, got); status.Failed())
      return status;
    if (got == 0) return kIoOk;
    const std::span<const std::uint8_t> bytes = std::span(block).first(got);
    crc.Update(bytes);
    if (sha1 != nullptr) sha1->Update(bytes);
    position += got;
  }
}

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
  KitStatus SumOriginal();
  KitStatus ReadTrailer();
  // The patch read onto `result`; the result's expected CRC32 for UPS and BPS.
  KitStatus Decode(TargetView& result, std::optional<std::uint32_t>& resultCrc);
  KitStatus DecodeIps(TargetView& result);
  KitStatus DecodeUps(PatchBytes& bytes, TargetView& result, std::uint32_t& resultCrc);
  KitStatus DecodeBps(PatchBytes& bytes, TargetView& result, std::uint32_t& resultCrc);
  KitStatus ViewOutcome(const TargetView& result);
  // The view's failures, the patch's, then its damage.
  KitStatus Outcome(const TargetView& result, const PatchBytes& bytes, const std::string& damage);
  KitStatus RefuseOtherSize(std::uint64_t resultSize);
  KitStatus RefuseOtherFile(std::uint32_t crc, std::uint64_t size);
  KitStatus ProveResult(FileId result, std::uint32_t expected);

  const ImportRequest& request_;
  FileSystem& files_;
  TextOutput& errors_;
  InputFile foreign_;
  InputFile original_;
  std::uint64_t foreignSize_ = 0;
  std::uint64_t size_ = 0;
  ForeignFormat format_ = ForeignFormat::Ips;
  std::uint32_t crc_ = 0;
  std::string sha1_;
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
  std::optional<Sha1> sha1;
  const bool names = format_ == ForeignFormat::Ups || format_ == ForeignFormat::Bps;
  if (!names) sha1.emplace();
  if (const IoStatus status = SumOf(files_, original_.Handle(), crc, sha1 ? &*sha1 : nullptr);
      status.Failed()) {
    return Fail(CannotRead(request_.original, status));
  }
  crc_ = crc.Value();
  if (sha1 && sha1->Ready()) sha1_ = HexOf(sha1->Final());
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

KitStatus Importing::Outcome(const TargetView& result, const PatchBytes& bytes,
                             const std::string& damage) {
  if (const KitStatus status = ViewOutcome(result); status != KitStatus::Done) return status;
  if (bytes.Stopped() == PatchBytes::Stop::ReadFailed)
    return Fail(CannotRead(request_.foreign, bytes.Failure()));
  if (!damage.empty()) return Damaged(damage);
  return KitStatus::Done;
}

KitStatus Importing::DecodeIps(TargetView& result) {
  const IpsLayout& layout = format_ == ForeignFormat::Ips ? kIps : kIps32;
  PatchBytes bytes(files_, foreign_.Handle(), layout.mark.size(), foreignSize_);
  const IpsRead read = ReadIps(bytes, layout, result, size_);
  if (const KitStatus status = Outcome(result, bytes, read.damage); status != KitStatus::Done)
    return status;
  if (read.size != size_) return RefuseOtherSize(read.size);
  note_ = request_.foreign + " names no file: " + request_.original + " is " +
          std::to_string(size_) + " bytes, CRC32 " + Crc32Text(crc_) + ", SHA-1 " + sha1_;
  return KitStatus::Done;
}

// The XOR turns the output back into the input too: a patch whose output
// ORIGINAL is imports as its undo.
KitStatus Importing::DecodeUps(PatchBytes& bytes, TargetView& result, std::uint32_t& resultCrc) {
  UpsSizes sizes;
  const std::string damage = ReadUpsSizes(bytes, sizes);
  if (const KitStatus status = Outcome(result, bytes, damage); status != KitStatus::Done)
    return status;
  const bool forward = crcs_.source == crc_ && sizes.input == size_;
  const bool undo = !forward && crcs_.target == crc_ && sizes.output == size_;
  if (!forward && !undo) return RefuseOtherFile(crcs_.source, sizes.input);
  const std::uint64_t resultSize = forward ? sizes.output : sizes.input;
  if (resultSize != size_) return RefuseOtherSize(resultSize);
  const std::string hunks = ReadUpsHunks(bytes, result, size_);
  if (const KitStatus status = Outcome(result, bytes, hunks); status != KitStatus::Done)
    return status;
  resultCrc = forward ? crcs_.target : crcs_.source;
  if (undo) {
    note_ = request_.original + " is the file " + request_.foreign +
            " makes, not the one it is for: the patch imported undoes it";
  }
  return KitStatus::Done;
}

KitStatus Importing::DecodeBps(PatchBytes& bytes, TargetView& result, std::uint32_t& resultCrc) {
  BpsSizes sizes;
  const std::string damage = ReadBpsHead(bytes, sizes);
  if (const KitStatus status = Outcome(result, bytes, damage); status != KitStatus::Done)
    return status;
  if (crcs_.source != crc_ || sizes.source != size_)
    return RefuseOtherFile(crcs_.source, sizes.source);
  if (sizes.target != size_) return RefuseOtherSize(sizes.target);
  BpsSource source{files_, original_.Handle(), size_, {}};
  const std::string actions = ReadBpsActions(bytes, source, result, size_);
  if (source.failure.Failed()) return Fail(CannotRead(request_.original, source.failure));
  if (const KitStatus status = Outcome(result, bytes, actions); status != KitStatus::Done)
    return status;
  resultCrc = crcs_.target;
  return KitStatus::Done;
}

KitStatus Importing::Decode(TargetView& result, std::optional<std::uint32_t>& resultCrc) {
  if (format_ == ForeignFormat::Ips || format_ == ForeignFormat::Ips32) return DecodeIps(result);
  PatchBytes bytes(files_, foreign_.Handle(), kUpsMark.size(), foreignSize_ - kCrcTrailerBytes);
  std::uint32_t crc = 0;
  const KitStatus status =
      format_ == ForeignFormat::Ups ? DecodeUps(bytes, result, crc) : DecodeBps(bytes, result, crc);
  resultCrc = crc;
  return status;
}

KitStatus Importing::ProveResult(FileId result, std::uint32_t expected) {
  Crc32 crc;
  if (const IoStatus status = SumOf(files_, result, crc, nullptr); status.Failed())
    return Fail(ScratchFailed(status));
  if (crc.Value() == expected) return KitStatus::Done;
  return Fail(request_.foreign + " makes a file with CRC32 " + Crc32Text(crc.Value()) + " from " +
              request_.original + ", not the " + Crc32Text(expected) + " it gives");
}

KitStatus Importing::Run(TextOutput& patch, Progress& progress) {
  if (const KitStatus status = OpenFiles(); status != KitStatus::Done) return status;
  const bool checked = format_ == ForeignFormat::Ups || format_ == ForeignFormat::Bps;
  if (checked) {
    if (const KitStatus status = ReadTrailer(); status != KitStatus::Done) return status;
  }
  if (const KitStatus status = SumOriginal(); status != KitStatus::Done) return status;
  std::optional<std::uint32_t> resultCrc;
  FileId file = kNoFile;
  {
    TargetView result(files_, original_.Handle(), size_);
    if (const KitStatus status = Decode(result, resultCrc); status != KitStatus::Done)
      return status;
    file = result.TakeAsFile();
    if (file == kNoFile) return ViewOutcome(result);
  }
  MakeRequest make;
  make.original = request_.original;
  make.modified = request_.foreign;
  make.modifiedFile = file;
  make.description = request_.description.value_or(
      ("Imported from " + request_.foreign).substr(0, ShortText::kCapacity));
  make.target = request_.target;
  make.sums = request_.sums;
  make.context = request_.context;
  if (resultCrc) {
    if (const KitStatus status = ProveResult(file, *resultCrc); status != KitStatus::Done) {
      (void)files_.Close(file);
      return status;
    }
  }
  if (!note_.empty()) Complain(errors_, "note: " + note_, KitStatus::Done);
  return MakePatch(make, files_, patch, errors_, progress);
}

}  // namespace

KitStatus ImportPatch(const ImportRequest& request, FileSystem& files, TextOutput& patch,
                      TextOutput& errors, Progress& progress) {
  Importing importing(request, files, errors);
  return importing.Run(patch, progress);
}

}  // namespace hexmend::kit
