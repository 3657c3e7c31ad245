// Every exit status the tool gives, in one place.
#pragma once

namespace hexmend {

enum ExitStatus : int {
  kExitSuccess = 0,  // the patch was applied, or the user declined
  kExitRefused = 1,  // the tool refused and said why
  kExitBreak = 255,  // the keyboard break
  // A fatal stop exits with the failed operation's status code instead.
};

}  // namespace hexmend
