// The outcome of one file or console operation: 0 is success, anything else is
// the operating system's error number or one of the tool's own codes below.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

namespace hexmend {

struct [[nodiscard]] IoStatus {
  std::uint16_t code = 0;

  constexpr bool Failed() const { return code != 0; }
  friend constexpr bool operator==(IoStatus, IoStatus) = default;
};

inline constexpr IoStatus kIoOk{0};
// The keyboard's input ended while a key was awaited.
inline constexpr IoStatus kInputEnded{100};
// An exact write stored fewer bytes than asked.
inline constexpr IoStatus kShortWrite{101};

// A failed call that left errno at 0 still has to read as a failure.
constexpr IoStatus StatusFromErrno(int error) {
  return IoStatus{static_cast<std::uint16_t>(error == 0 ? EIO : error)};
}

// The status in words: the system's message for an error number, the tool's
// own for its own codes.
std::string MessageOf(IoStatus status);

}  // namespace hexmend
