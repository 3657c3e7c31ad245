/*
 * Words a status, checking codes 100 and 101 first because strerror would describe them as system
 * errors.
 */
#include "platform/io_status.h"

#include <cstring>

namespace hexmend {

std::string MessageOf(IoStatus status) {
  if (status == kInputEnded) return "the input ended";
  if (status == kShortWrite) return "fewer bytes were written than asked";
  return std::strerror(status.code);
}

}  // namespace hexmend
