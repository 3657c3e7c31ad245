// The engine's front on a console, hexmend's and the tests': comment lines
// shown as the records reach them, the keyboard break and the hold of
// endings as the console acts on them.
#pragma once

#include <string_view>

#include "engine/apply_front.h"
#include "platform/console.h"

namespace hexmend {

class ConsoleFront final : public ApplyFront {
 public:
  explicit ConsoleFront(Console& console) : console_(console) {}
  void ActOnPendingBreak() override { console_.ActOnPendingBreak(); }
  void HoldEndings() override { console_.HoldEndings(); }
  IoStatus ShowComment(std::string_view text) override { return console_.WriteShownLine(text); }

 private:
  Console& console_;
};

}  // namespace hexmend
