/*
 * Draws a progress line once a second has passed, then at most every 100 ms. Advance keeps its
 * last text, so Hide and Redraw can lift the line around other output.
 */
#include "kit/progress.h"

namespace hexmend::kit {
namespace {

class NoProgress final : public Progress {
 public:
  void Advance(std::uint64_t, std::uint64_t) override {}
};

// The erase of the line: back to its start, and clear to its end.
constexpr std::string_view kErase = "\r\x1b[K";

}  // namespace

Progress& Progress::None() {
  static NoProgress none;
  return none;
}

void ProgressLine::Advance(std::uint64_t done, std::uint64_t total) {
  const Clock::time_point now = Clock::now();
  if (now - start_ < std::chrono::seconds(1)) return;
  if (shown_ && now - drawn_ < std::chrono::milliseconds(100)) return;
  drawn_ = now;
  text_ = what_ + ": " + std::to_string(done);
  if (total > 0) {
    text_ += " of " + std::to_string(total) + " bytes (" +
             std::to_string(std::min<std::uint64_t>(100, done * 100 / total)) + "%)";
  } else {
    text_ += " bytes";
  }
  (void)terminal_.Write(std::string(kErase) + text_);
  shown_ = true;
}

void ProgressLine::Hide() {
  if (shown_) (void)terminal_.Write(kErase);
}

void ProgressLine::Redraw() {
  if (shown_) (void)terminal_.Write(text_);
}

}  // namespace hexmend::kit
