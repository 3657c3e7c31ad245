// The console of the process: standard output for text, standard input for
// keys. A terminal is put into single-key mode only while a key is awaited,
// from just before its question is written.
#pragma once

#include <optional>

#include "platform/console.h"
#include "platform/key_decoder.h"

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

// One key read on the terminal at standard input by a program with no
// console of its own (the kit): from construction to destruction the
// terminal is in single-key mode, keys typed before it are dropped, and a
// terminating signal meanwhile restores the terminal and deletes the armed
// file before it ends the process.
class TerminalKey {
 public:
  // Whether standard input is a terminal to read a key on.
  static bool Available();
  TerminalKey();
  ~TerminalKey();
  TerminalKey(const TerminalKey&) = delete;
  TerminalKey& operator=(const TerminalKey&) = delete;

  // Waits for one key press: a character, or code 0 with the key's scan code.
  IoStatus Read(KeyPress& key);
};

}  // namespace hexmend
