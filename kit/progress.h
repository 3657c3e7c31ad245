// One line of progress on long work, on standard error when it is a
// terminal: bytes done of the total and the percentage, rewritten in place,
// shown only once the work has taken about a second, erased around any other
// line written to the same terminal, and cleared at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/text_output.h"

namespace hexmend::kit {

class Progress {
 public:
  virtual ~Progress() = default;
  // How far the work has come; a total of 0 is unknown.
  virtual void Advance(std::uint64_t done, std::uint64_t total) = 0;
  // A progress that shows nothing.
  static Progress& None();
};

class ProgressLine final : public Progress {
 public:
  // Draws on `terminal`, the kit's own standard error, as "WHAT: N of M bytes (P%)".
  ProgressLine(TextOutput& terminal, std::string what)
      : terminal_(terminal), what_(std::move(what)) {}
  ~ProgressLine() override { Hide(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Advance(std::uint64_t done, std::uint64_t total) override;
  // Erases the line where it stands; Redraw puts it back.
  void Hide();
  void Redraw();

 private:
  using Clock = std::chrono::steady_clock;

  TextOutput& terminal_;
  const std::string what_;
  const Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_{};
  std::string text_;
  bool shown_ = false;
};

// An output to the terminal the progress line stands on: the line is erased
// before each write and drawn again after it.
class AroundProgress final : public TextOutput {
 public:
  AroundProgress(TextOutput& inner, ProgressLine& line) : inner_(inner), line_(line) {}
  IoStatus Write(std::string_view text) override {
    line_.Hide();
    const IoStatus status = inner_.Write(text);
    line_.Redraw();
    return status;
  }
  IoStatus Finish() override { return inner_.Finish(); }
  IoStatus FirstFailure() const override { return inner_.FirstFailure(); }

 private:
  TextOutput& inner_;
  ProgressLine& line_;
};

}  // namespace hexmend::kit
