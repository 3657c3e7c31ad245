// The console of the process: standard output for text, standard input for
// keys. A terminal is put into single-key mode only while a key is awaited,
// from just before its question is written.
#pragma once

#include <optional>

#include "platform/console.h"

namespace hexmend {

class TerminalConsole final : public Console {
 public:
  // Installs the handlers for the keyboard break and for the signals that
  // must leave the terminal as it was found. One instance per process.
  TerminalConsole();
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  IoStatus WriteText(std::string_view text) override;
  void ActOnPendingBreak() override;
  void ExpectKey() override;
  IoStatus ReadKey(std::uint8_t& code) override;
  void HoldEndings() override;
  [[noreturn]] void FatalIoStop(IoStatus status, CallSite site) override;

 private:
  std::optional<std::uint8_t> pendingScan_;
};

}  // namespace hexmend
