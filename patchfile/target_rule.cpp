#include "patchfile/target_rule.h"

#include "patchfile/header.h"
#include "platform/shown_text.h"

namespace hexmend {
namespace {

const std::string kWorkingCopy(kWorkingCopyName);

}  // namespace

TargetFile::~TargetFile() { (void)Close(); }

TargetVerdict TargetFile::Stopping(IoStatus status, std::string_view call) {
  stop_ = status;
  stopCall_ = call;
  return verdict_ = TargetVerdict::Stop;
}

TargetVerdict TargetFile::Unopened(IoStatus status) {
  notFound_ = status;
  return verdict_ = TargetVerdict::NotFound;
}

TargetVerdict TargetFile::Open(LineReader& reader, const std::string* name) {
  if (headerFault_ = ReadTargetName(reader, line3_); !headerFault_.empty())
    return verdict_ = TargetVerdict::HeaderFault;
  name_ = name != nullptr ? *name : line3_;
  // Every step from here on goes through the directory opened once, so no
  // path is looked up twice.
  std::string base;
  if (const IoStatus status = files_.OpenDirectoryOf(name_, directory_, base); status.Failed())
    return Unopened(status);
  file_.Bind(directory_, base);
  if (const IoStatus status = file_.OpenForUpdate(); status.Failed()) return Unopened(status);
  if (const IoStatus status = file_.Describe(info_); status.Failed())
    return Stopping(status, "open the target");
  // The working copy's name must not lead back to the target, or emptying
  // the copy would empty the target.
  FileInfo copy;
  bool exists = false;
  if (const IoStatus status = files_.DescribeName(directory_, kWorkingCopy, copy, exists);
      status.Failed()) {
    return Stopping(status, "make the working copy");
  }
  if (exists && copy.SameFileAs(info_)) return Unopened(kIoOk);

  LongDecimal size;
  if (headerFault_ = ReadExpectedSize(reader, size, &line4_); !headerFault_.empty())
    return verdict_ = TargetVerdict::HeaderFault;
  expectedSize_ = size.value;  // a bad size text counts as 0
  measured_ = true;
  if (!SizeMatches(info_.size, expectedSize_)) return verdict_ = TargetVerdict::WrongSize;

  if (const IoStatus status = reader.Describe(patchFile_); status.Failed())
    return Stopping(status, "read the patch");
  if (const IoStatus status = files_.ProbePrivate(directory_, kWorkingCopy, patchFile_);
      status.Failed()) {
    return Stopping(status, "make the working copy");
  }
  // The target's name must take the copy's place.
  if (const IoStatus status = files_.ProbeExchange(directory_, file_.Name()); status.Failed())
    return Stopping(status, "replace the target");
  return verdict_ = TargetVerdict::Accepted;
}

std::string TargetFile::Refusal() const {
  switch (verdict_) {
    case TargetVerdict::HeaderFault: return std::string(headerFault_);
    case TargetVerdict::NotFound: return "File " + ShownText(name_) + " not found!!!";
    case TargetVerdict::WrongSize: return "Wrong size of " + ShownText(name_) + "!!!";
    case TargetVerdict::Accepted:
    case TargetVerdict::Stop: break;
  }
  return {};
}

IoStatus TargetFile::Close() {
  IoStatus status = kIoOk;
  if (file_.IsOpen()) status = file_.Close();
  // A directory opened only to look names up in has nothing to report.
  if (directory_ != kNoDirectory) (void)files_.CloseDirectory(directory_);
  directory_ = kNoDirectory;
  return status;
}

}  // namespace hexmend
