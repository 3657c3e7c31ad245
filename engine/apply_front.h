// What the front of a run gives the engine while it applies a patch: the
// comment lines to show as the records reach them, the keyboard break
// between steps, and the hold of every ending just before the exchange.
#pragma once

#include <string_view>

#include "platform/io_status.h"

namespace hexmend {

class ApplyFront {
 public:
  virtual ~ApplyFront() = default;

  // Between steps: a front that ends the run at a pending break ends it here,
  // the working copy still armed for deletion.
  virtual void ActOnPendingBreak() = 0;
  // Just before the exchange of names: acts on a break already pending, then
  // holds every later one, so that the run ends as its replacement did.
  virtual void HoldEndings() = 0;
  // A comment line's text, after its "#", in file order up to the first
  // fault; a failure ends the run as a failed call.
  virtual IoStatus ShowComment(std::string_view text) = 0;
};

}  // namespace hexmend
