/*
 * Judges a patch against its target record by record and sums the outcome up in a verdict line and
 * a KitStatus. CheckPatch reads the header, opens the target and compares sizes before any record
 * is looked at. The records then go through CheckSink, where ProveOld leaves the bytes it read for
 * Accept to judge, and those that apply are written to a TargetView for later records to see. When
 * the records neither all apply nor all stand applied, they are undone backwards on a second view.
 * Failures to read the target are gathered in a flag that is looked at before the counts.
 */
#include "kit/check_patch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "kit/kit_status.h"
#include "kit/patch_input.h"
#include "kit/record_index.h"
#include "kit/target_view.h"
#include "patchfile/header.h"
#include "patchfile/line_reader.h"
#include "patchfile/record_interpreter.h"
#include "patchfile/writer.h"
#include "platform/binary_file.h"
#include "platform/console.h"

namespace hexmend::kit {
namespace {

// How far around a mismatched record the old bytes are looked for.
constexpr std::uint64_t kSearchReach = 64 * 1024;

std::string Hex(std::uint64_t value) {
  // A 64-bit value takes at most 16 hex digits and the ending zero, so it fits.
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

// Gives each record its verdict and goes on after a mismatch, each record on
// the bytes the ones before it would leave.
class CheckSink final : public RecordSink {
 public:
  CheckSink(TargetView& view, TextOutput& report) : view_(view), report_(report) {}

  std::uint64_t ApplyingCount() const { return applying_; }
  std::uint64_t AlreadyAppliedCount() const { return applied_; }
  std::uint64_t MismatchedCount() const { return mismatched_; }
  bool Unreadable() const { return unreadable_; }

  OldBytes ProveOld(std::int32_t offset, std::span<const std::uint8_t> old) override {
    // The cast gives a negative offset its unsigned 32-bit position, so -1 means 4294967295. A
    // failure is only noted here, and CheckRecords turns it into the verdict once the records are
    // read.
    if (!view_.Read(static_cast<std::uint32_t>(offset), old.size(), found_)) unreadable_ = true;
    // This must come before the comparison, which would run past the end of found_ after a short
    // read.
    if (found_.size() < old.size()) return OldBytes::Short;
    return std::equal(old.begin(), old.end(), found_.begin()) ? OldBytes::Match : OldBytes::Differ;
  }

  bool StopsAtMismatch() const override { return false; }

  void Accept(const PatchRecord& record) override {
    // found_ must still hold what ProveOld read for this same record, at least as many bytes as
    // newBytes has.
    const auto offset = static_cast<std::uint32_t>(record.offset);
    std::string verdict;
    if (record.oldMatched) {
      verdict = "applies";
      // Only a record that applies changes the view; the other two verdicts leave it as it was for
      // the records that follow.
      if (!view_.Write(offset, record.newBytes)) unreadable_ = true;
      ++applying_;
    } else if (std::equal(record.newBytes.begin(), record.newBytes.end(), found_.begin())) {
      verdict = "already applied";
      ++applied_;
    } else {
      verdict = "mismatch: expected " + HexList(record.oldBytes) + ", found " + HexList(found_) +
                Nearby(offset, record.oldBytes);
      ++mismatched_;
    }
    (void)report_.Write("line " + std::to_string(record.line) + ": offset " + Hex(offset) + ": " +
                        verdict + "\n");
  }

 private:
  // Where the old bytes stand closest to the offset, if within reach.
  std::string Nearby(std::uint32_t offset, std::span<const std::uint8_t> old) {
    // For offset 0x20000 the window starts at 0x10000 and is 0x20000 bytes long plus the old
    // bytes, so the last start that fits is 0x30000, exactly the reach away. An offset within the
    // reach of the start has its window begin at 0.
    const std::uint64_t from = offset > kSearchReach ? offset - kSearchReach : 0;
    std::vector<std::uint8_t> window;
    if (!view_.Read(from, static_cast<std::size_t>(offset - from + kSearchReach + old.size()),
                    window)) {
      unreadable_ = true;
      return {};
    }
    std::uint64_t best = UINT64_MAX;
    std::uint64_t bestAt = 0;
    // Going on from at + 1, not from the end of the match, finds overlapping places too. They come
    // in rising order, so of two equally near the earlier is kept.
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
    // bestAt is not the offset itself, as the old bytes have just failed to match there, so
    // "earlier" needs no case for a distance of 0.
    return " (found 0x" + Hex(best) + " bytes " + (bestAt > offset ? "later" : "earlier") + ")";
  }

  TargetView& view_;
  TextOutput& report_;
  std::vector<std::uint8_t> found_;
  std::uint64_t applying_ = 0;
  std::uint64_t applied_ = 0;
  std::uint64_t mismatched_ = 0;
  bool unreadable_ = false;
};

// Hands back the status it was given, so that callers write the verdict and leave in one
// statement; a failed report write does not change it.
KitStatus Verdict(TextOutput& report, std::string_view verdict, KitStatus status) {
  (void)report.Write("verdict: " + std::string(verdict) + "\n");
  return status;
}

// Whether the target is what the records make: undone from the last to the
// first, each record must find its new bytes, as the records after it left
// the target. This holds for chained records, where a later record changes
// bytes an earlier one wrote.
bool IsAlreadyApplied(FileSystem& files, BinaryFile& target, std::uint64_t size, LineReader& reader,
                      const RecordIndex& index, std::int32_t expectedSize, bool& unreadable) {
  // A fresh view leaves out what the forward reading wrote. With records 01 to 02 and then 02 to
  // 03 at one offset, a target holding 03 passes: the later record finds 03 and puts back 02,
  // which the earlier one then finds.
  TargetView view(files, target, size);
  bool applied = true;
  std::vector<std::uint8_t> found;
  const bool intact = index.VisitBackwards(reader, expectedSize, [&](const StoredRecord& record) {
    if (!view.Read(record.offset, record.count, found) ||
        !std::equal(found.begin(), found.end(), record.New().begin(), record.New().end())) {
      return applied = false;
    }
    if (!view.Write(record.offset, record.Old())) unreadable = true;
    return applied = !unreadable;
  });
  // A visit that broke off proves nothing about the target, so the caller must look at unreadable
  // before it takes false for an answer.
  if (!intact) unreadable = true;
  return intact && applied;
}

// Opens the target as hexmend does, for update and under its lock, without
// writing to it; the verdict when hexmend could not, or 0.
KitStatus OpenTargetAsTheRunDoes(FileSystem& files, const std::string& name, DirectoryId& directory,
                                 BinaryFile& target, TextOutput& report) {
  const std::string refusal = "File " + ShownText(name) + " not found!!!\n";
  std::string base;
  if (files.OpenDirectoryOf(name, directory, base).Failed()) {
    (void)report.Write(refusal);
    return Verdict(report, "target unreadable", KitStatus::BadPatch);
  }
  // The directory stays open for the caller to close, on failure as well as on success.
  target.Bind(directory, base);
  if (target.OpenForUpdate().Failed()) {
    (void)report.Write(refusal);
    // A target that can be read but not updated is one hexmend refuses.
    FileId probe = kNoFile;
    if (files.OpenRegularForReading(name, probe).Failed())
      return Verdict(report, "target unreadable", KitStatus::BadPatch);
    (void)files.Close(probe);
    return Verdict(report, "would be refused", KitStatus::WouldRefuse);
  }
  FileInfo info;
  FileInfo copy;
  bool exists = false;
  if (target.Describe(info).Failed() ||
      files.DescribeName(directory, std::string(kWorkingCopyName), copy, exists).Failed()) {
    return Verdict(report, "target unreadable", KitStatus::BadPatch);
  }
  // The two are compared as files, not by name, so a target that is itself the working copy is
  // caught under another name too.
  if (exists && copy.SameFileAs(info)) {
    (void)report.Write(refusal);
    return Verdict(report, "would be refused", KitStatus::WouldRefuse);
  }
  return KitStatus::Done;
}

// The records' verdict, once the target is open and of the right size.
KitStatus CheckRecords(FileSystem& files, LineReader& reader, std::int32_t expectedSize,
                       BinaryFile& target, std::uint64_t size, TextOutput& report) {
  RecordIndex index;
  int line = 0;
  bool unreadable = false;
  std::uint64_t mismatched = 0;
  std::uint64_t applying = 0;
  std::uint64_t applied = 0;
  {
    // The view and sink live only in this block, so the forward view is gone before the backward
    // reading makes its own; the counts are copied out first.
    TargetView view(files, target, size);
    CheckSink sink(view, report);
    const RecordsRead read = index.Feed(reader, sink, expectedSize, line);
    // line is the last one read, so the line that could not be read is the next; a fault below is
    // in line itself.
    if (read.status.Failed()) {
      (void)report.Write("line " + std::to_string(line + 1) + ": the patch file cannot be read\n");
      return Verdict(report, "faulty patch", KitStatus::BadPatch);
    }
    if (!read.fault.empty()) {
      (void)report.Write("line " + std::to_string(line) + ": " + std::string(read.fault) + "\n");
      return Verdict(report, "faulty patch", KitStatus::BadPatch);
    }
    unreadable = sink.Unreadable();
    mismatched = sink.MismatchedCount();
    applying = sink.ApplyingCount();
    applied = sink.AlreadyAppliedCount();
  }
  // This comes before the counts, which may rest on bytes that were never read.
  if (unreadable) return Verdict(report, "target unreadable", KitStatus::BadPatch);
  // A patch without records ends here as well, with all counts 0.
  if (mismatched == 0 && applied == 0) return Verdict(report, "applies", KitStatus::Done);
  if (mismatched == 0 && applying == 0)
    return Verdict(report, "already applied", KitStatus::AlreadyApplied);
  // What is left is a mismatch or a mix. Chained records on a finished target look like that: of
  // 01 to 02 and 02 to 03 on a target holding 03, the first mismatches and the second is already
  // applied.
  if (IsAlreadyApplied(files, target, size, reader, index, expectedSize, unreadable)) {
    (void)report.Write("the records are chained, and the target is what they make\n");
    return Verdict(report, "already applied", KitStatus::AlreadyApplied);
  }
  if (unreadable) return Verdict(report, "target unreadable", KitStatus::BadPatch);
  return Verdict(report, "would be refused", KitStatus::WouldRefuse);
}

}  // namespace

KitStatus CheckPatch(const CheckRequest& request, FileSystem& files, TextOutput& report,
                     TextOutput& errors) {
  LineReader reader(files);
  if (const std::string problem = OpenPatch(files, request.patch, reader); !problem.empty())
    return Complain(errors, problem, KitStatus::BadPatch);
  (void)report.Write("patch: " + ShownText(request.patch) + "\n");
  PatchHeader header;
  if (const std::string_view fault = ReadPatchHeader(reader, header); !fault.empty()) {
    (void)report.Write(std::string(fault) + "\n");
    return Verdict(report, "faulty patch", KitStatus::BadPatch);
  }
  const std::string targetName = request.target.value_or(header.target);
  (void)report.Write("target: " + ShownText(targetName) + "\n");
  DirectoryId directory = kNoDirectory;
  BinaryFile target(files);
  const KitStatus refused = OpenTargetAsTheRunDoes(files, targetName, directory, target, report);
  // A refusal has already written its verdict, so it is kept and only the closing below remains.
  KitStatus verdict = refused;
  if (refused == KitStatus::Done) {
    FileInfo info;
    (void)target.Describe(info);
    (void)report.Write("expected size: " + std::to_string(header.size) +
                       ", actual size: " + std::to_string(info.size) + "\n");
    // Records are not tried on a target of the wrong size.
    if (!SizeMatches(info.size, header.size)) {
      (void)report.Write("Wrong size of " + ShownText(targetName) + "!!!\n");
      verdict = Verdict(report, "would be refused", KitStatus::WouldRefuse);
    } else {
      verdict = CheckRecords(files, reader, header.size, target, info.size, report);
    }
  }
  // Every path since the directory was declared comes through here, so each handle is tested
  // first: either may never have been opened.
  if (target.IsOpen()) (void)target.Close();
  if (directory != kNoDirectory) (void)files.CloseDirectory(directory);
  return verdict;
}

}  // namespace hexmend::kit
