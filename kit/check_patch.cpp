#include "kit/check_patch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "app/patch_target.h"
#include "app/record_interpreter.h"
#include "kit/kit_status.h"
#include "kit/patch_text.h"
#include "platform/binary_file.h"
#include "platform/line_reader.h"

namespace hexmend::kit {
namespace {

// How far around a mismatched record the old bytes are looked for.
constexpr std::uint64_t kSearchReach = 64 * 1024;

// The target as the records before the current one would leave it: the
// file's bytes, read only, under the new bytes of the records that applied.
class TargetView {
 public:
  TargetView(BinaryFile& file, std::uint64_t size) : file_(file), size_(size) {}

  std::uint64_t Size() const { return size_; }

  // The bytes at [position, position + count), fewer past the end; false
  // when the file cannot be read.
  bool Read(std::uint64_t position, std::size_t count, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (position >= size_) return true;
    bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - position)));
    std::size_t got = 0;
    if (file_.Seek(static_cast<std::int32_t>(position)).Failed() ||
        file_.ReadSpan(bytes, got).Failed()) {
      return false;
    }
    bytes.resize(got);
    for (auto at = written_.lower_bound(position);
         at != written_.end() && at->first < position + bytes.size(); ++at) {
      bytes[static_cast<std::size_t>(at->first - position)] = at->second;
    }
    return true;
  }

  void Write(std::uint64_t position, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) written_[position + i] = bytes[i];
  }

 private:
  BinaryFile& file_;
  const std::uint64_t size_;
  std::map<std::uint64_t, std::uint8_t> written_;
};

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

// Gives each record its verdict and goes on after a mismatch, each record on
// the bytes the ones before it would leave.
class CheckSink final : public RecordSink {
 public:
  CheckSink(TargetView& view, std::string& report) : view_(view), report_(report) {}

  int Applying() const { return applying_; }
  int Applied() const { return applied_; }
  int Mismatched() const { return mismatched_; }
  bool Unreadable() const { return unreadable_; }

  OldBytes ProveOld(std::int32_t offset, std::span<const std::uint8_t> old) override {
    if (!view_.Read(static_cast<std::uint32_t>(offset), old.size(), found_)) unreadable_ = true;
    if (found_.size() < old.size()) return OldBytes::Short;
    return std::equal(old.begin(), old.end(), found_.begin()) ? OldBytes::Match : OldBytes::Differ;
  }

  bool StopsAtMismatch() const override { return false; }

  void Accept(const PatchRecord& record) override {
    const auto offset = static_cast<std::uint32_t>(record.offset);
    std::string verdict;
    if (record.oldMatched) {
      verdict = "applies";
      view_.Write(offset, record.newBytes);
      ++applying_;
    } else if (std::equal(record.newBytes.begin(), record.newBytes.end(), found_.begin())) {
      verdict = "already applied";
      ++applied_;
    } else {
      verdict = "mismatch: expected " + HexList(record.oldBytes) + ", found " + HexList(found_) +
                Nearby(offset, record.oldBytes);
      ++mismatched_;
    }
    report_ +=
        "line " + std::to_string(record.line) + ": offset " + Hex(offset) + ": " + verdict + "\n";
  }

 private:
  // Where the old bytes stand closest to the offset, if within reach.
  std::string Nearby(std::uint32_t offset, std::span<const std::uint8_t> old) {
    const std::uint64_t from = offset > kSearchReach ? offset - kSearchReach : 0;
    std::vector<std::uint8_t> window;
    if (!view_.Read(from, static_cast<std::size_t>(offset - from + kSearchReach + old.size()),
                    window)) {
      unreadable_ = true;
      return {};
    }
    std::uint64_t best = UINT64_MAX;
    std::uint64_t bestAt = 0;
    for (auto at = std::search(window.begin(), window.end(), old.begin(), old.end());
         at != window.end(); at = std::search(at + 1, window.end(), old.begin(), old.end())) {
      const std::uint64_t position = from + static_cast<std::uint64_t>(at - window.begin());
      const std::uint64_t distance = position > offset ? position - offset : offset - position;
      if (distance < best) {
        best = distance;
        bestAt = position;
      }
    }
    if (best == UINT64_MAX) return {};
    return " (found 0x" + Hex(best) + " bytes " + (bestAt > offset ? "later" : "earlier") + ")";
  }

  TargetView& view_;
  std::string& report_;
  std::vector<std::uint8_t> found_;
  int applying_ = 0;
  int applied_ = 0;
  int mismatched_ = 0;
  bool unreadable_ = false;
};

int Finish(TextOutput& report, std::string text, std::string_view verdict, int status) {
  text += "verdict: " + std::string(verdict) + "\n";
  (void)report.Write(text);
  return status;
}

}  // namespace

int CheckPatch(const CheckRequest& request, FileSystem& files, TextOutput& report,
               TextOutput& errors) {
  LineReader reader(files);
  if (const IoStatus status = reader.Open(request.patch); status.Failed()) {
    return Complain(errors, "cannot read " + request.patch + ": " + std::strerror(status.code),
                    kKitBadPatch);
  }
  std::string text = "patch: " + request.patch + "\n";
  PatchHeader header;
  if (const std::string_view fault = ReadPatchHeader(reader, header); !fault.empty()) {
    return Finish(report, text + std::string(fault) + "\n", "faulty patch", kKitBadPatch);
  }
  const std::string targetName = request.target.value_or(header.target);
  text += "target: " + targetName + "\n";
  BinaryFile target(files);
  target.Bind(targetName);
  std::uint64_t size = 0;
  if (target.OpenRegularForReading().Failed() || target.Size(size).Failed()) {
    return Finish(report, text + "File " + targetName + " not found!!!\n", "target unreadable",
                  kKitBadPatch);
  }
  text += "expected size: " + std::to_string(header.size) +
          ", actual size: " + std::to_string(size) + "\n";
  if (!SizeMatches(size, header.size)) {
    return Finish(report, text + "Wrong size of " + targetName + "!!!\n", "would be refused",
                  kKitWouldRefuse);
  }

  TargetView view(target, size);
  CheckSink sink(view, text);
  RecordInterpreter records(sink, header.size);
  const RecordsRead read = FeedRecords(reader, records, [](std::string_view) {});
  if (read.status.Failed()) {
    return Finish(
        report,
        text + "line " + std::to_string(records.Line() + 1) + ": the patch file cannot be read\n",
        "faulty patch", kKitBadPatch);
  }
  if (!read.fault.empty()) {
    return Finish(
        report,
        text + "line " + std::to_string(records.Line()) + ": " + std::string(read.fault) + "\n",
        "faulty patch", kKitBadPatch);
  }
  if (sink.Unreadable()) return Finish(report, text, "target unreadable", kKitBadPatch);
  if (sink.Mismatched() > 0 || (sink.Applying() > 0 && sink.Applied() > 0)) {
    return Finish(report, text, "would be refused", kKitWouldRefuse);
  }
  if (sink.Applied() > 0) return Finish(report, text, "already applied", kKitAlreadyApplied);
  return Finish(report, text, "applies", kKitDone);
}

}  // namespace hexmend::kit
