// How applying a patch ended, as a value each front words in its own way:
// hexmend in the format's messages and its fatal stop, the kit in its own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patchfile/fields.h"
#include "platform/console.h"
#include "platform/io_status.h"

namespace hexmend {

// The units a failed call is placed in, for hexmend's fatal report "at
// UUUU:LLLL" (part of the report's meaning: never renumber): 1 is the run's
// start, in hexmend's front.
inline constexpr std::uint16_t kRunStartUnit = 1;
inline constexpr std::uint16_t kTargetPhaseUnit = 2;
inline constexpr std::uint16_t kRecordsUnit = 3;

// A call that failed and ended the run: what it did, in a few words ("read
// the working copy"), its status, and where it stands in the source.
struct FailedCall {
  std::string_view call;
  IoStatus status;
  CallSite site;

  bool Failed() const { return status.Failed(); }
  // Keeps `failed` as the call that ended the run, where it failed; true then.
  // The default argument takes the caller's line (GCC and clang).
  bool Take(IoStatus failed, std::string_view what, std::uint16_t unit,
            unsigned line = __builtin_LINE()) {
    if (!failed.Failed()) return false;
    *this = {what, failed, {unit, static_cast<std::uint16_t>(line)}};
    return true;
  }
};

// A record that refused, or a fault of the records' text: the format's
// message and the line it is on (the record's "OLD:" line). Where the
// record's old bytes were compared with the copy's, `proved` is set with its
// offset, its old bytes and the bytes found there, as the records before it
// left them.
struct RecordRefusal {
  std::string_view message;
  int line = 0;
  bool proved = false;
  std::uint32_t offset = 0;
  std::array<std::uint8_t, kMaxRecordBytes> expected{};
  std::array<std::uint8_t, kMaxRecordBytes> found{};
  std::uint8_t count = 0;

  std::span<const std::uint8_t> Expected() const { return std::span(expected).first(count); }
  std::span<const std::uint8_t> Found() const { return std::span(found).first(count); }
};

enum class ApplyEnd {
  Patched,            // the patched copy stands at the target's name
  HeaderFault,        // line 3 or 4 could not be read
  NotFound,           // the target cannot be the one patched
  WrongSize,          // the target's size is not line 4's
  ChangedAfterCheck,  // the target is not the file the front checked
  WrongContents,      // sealed: the target's sum is not the before-sum
  AlreadyPatched,     // sealed: the target is its result: its sum is the after-sum
  RecordRefused,      // a record's old bytes or the records' text
  WrongRecordCount,   // sealed: not as many records as it counts
  WrongResult,        // sealed: the result's sum is not the after-sum
  DiskFull,           // the disk took fewer bytes of a block of the copy
  ChangedByAnother,   // another program wrote to the target or saved over it
  CallFailed,         // a call failed: the run stops where it stands
};

// A step after the replacement that failed: the target is patched all the same.
enum class AfterStep {
  CheckingReplacement,  // the names could not be proved: the old file stays at the copy's name
  DeletingOldCopy,
  FlushingDirectory,
};

struct AfterReplacementFault {
  AfterStep step;
  IoStatus status;
};

struct ApplyOutcome {
  ApplyEnd end = ApplyEnd::CallFailed;
  // HeaderFault, NotFound, WrongSize: hexmend's words, the name shown safely.
  std::string refusal;
  RecordRefusal record;  // RecordRefused
  FailedCall failed;     // CallFailed
  // DiskFull: the bytes of the block read, and how many the disk took.
  std::size_t blockRead = 0;
  std::size_t blockWritten = 0;
  // Patched: the steps after the replacement that failed, in order.
  std::vector<AfterReplacementFault> afterReplacement;
  std::uint64_t recordsApplied = 0;  // the complete records read, where they all applied
};

}  // namespace hexmend
