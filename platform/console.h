// What the run says to the user and the one key it reads back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/io_status.h"

namespace hexmend {

// Where a checked operation failed: a source unit and a line within it.
struct CallSite {
  std::uint16_t unit = 0;
  std::uint16_t line = 0;
};

// "Runtime error 005 at 0002:0041." without the line end.
std::string FatalReport(IoStatus status, CallSite site);

// The same with its line end, made without allocating, so that a stop for
// memory that cannot be had can still write it.
struct FatalReportLine {
  char text[48] = {};
  std::size_t size = 0;
  std::string_view View() const { return {text, size}; }
};
FatalReportLine FatalReportWithLineEnd(IoStatus status, CallSite site);

class Console {
 public:
  virtual ~Console() = default;

  // Writes the characters as they are, with no line end.
  virtual IoStatus WriteText(std::string_view text) = 0;
  // Ends the run as the keyboard break does, if one is pending.
  virtual void ActOnPendingBreak() = 0;
  // Called before a question is written: from now on the keyboard waits for
  // its answer, and keys typed before it are dropped, so only a key pressed
  // while the question is on the screen answers it.
  virtual void ExpectKey() = 0;
  // Waits for one key. A key with no character of its own gives 0, and the
  // next call gives its scan code without waiting.
  virtual IoStatus ReadKey(std::uint8_t& code) = 0;
  // Called just before the target is replaced: acts on a break already
  // pending, then holds every later break and outside signal, so that a run
  // whose target was replaced always ends as its replacement did.
  virtual void HoldEndings() = 0;
  // Reports the failed checked operation and ends the process with the
  // status as its exit status.
  [[noreturn]] virtual void FatalIoStop(IoStatus status, CallSite site) = 0;

  IoStatus WriteChar(std::uint8_t code);
  IoStatus WriteDecimal(std::int32_t value);
  IoStatus WriteLine(std::string_view text = {});
  // Writes text that comes from a file as ShownText does, so a patch file
  // cannot move the cursor, hide or overwrite what is on the screen, or
  // reprogram the terminal.
  IoStatus WriteShown(std::string_view text);
  IoStatus WriteShownLine(std::string_view text);
  // A line that must not fail the run: written to the console where it can
  // be, else to standard error, else dropped.
  void WriteLineWhereItCan(std::string_view text);
};

}  // namespace hexmend
