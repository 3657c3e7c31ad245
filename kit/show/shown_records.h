// A patch's records in the order of their offsets (file order among equal
// offsets), whatever their number, in constant memory: sorted in runs that
// go to the kit's scratch file when they do not fit, and merged from there.
// Each notes where the comment lines read before it are stored aside.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/store/scratch_file.h"
#include "patchfile/fields.h"
#include "patchfile/record_interpreter.h"
#include "platform/file_system.h"

namespace hexmend::kit {

// A kept record, with its place in file order and its comments.
struct ShownRecord : KeptRecord {
  std::uint32_t index = 0;          // in file order, from 0
  std::uint16_t commentLength = 0;  // the comments read since the record before,
  std::uint64_t commentAt = 0;      // as "#text" joined by blanks
};

class ShownRecords {
 public:
  explicit ShownRecords(FileSystem& files) : scratch_(files) {}
  ShownRecords(const ShownRecords&) = delete;
  ShownRecords& operator=(const ShownRecords&) = delete;

  IoStatus Add(const ShownRecord& record);
  // Ends the adding; the records are then read back in order.
  IoStatus Sort();
  // The next record in order, or nothing at the end.
  IoStatus Next(std::optional<ShownRecord>& record);

 private:
  // About 3 MiB of records a run.
  static constexpr std::size_t kRunRecords = 32768;

  struct Run {
    std::uint64_t next = 0;  // in records, in the scratch file
    std::uint64_t end = 0;
    std::vector<ShownRecord> held;
    std::size_t at = 0;
  };

  IoStatus Spill();
  IoStatus Refill(Run& run);

  ScratchFile scratch_;
  std::vector<ShownRecord> buffer_;
  std::uint64_t spilled_ = 0;  // records in the scratch file
  std::vector<Run> runs_;
  std::size_t inMemory_ = 0;  // where reading the one run in memory stands
};

}  // namespace hexmend::kit
