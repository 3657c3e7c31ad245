// Text from a file as it may safely stand on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace hexmend {

// Control characters in caret notation (tab kept), C0 and DEL as "^[" and the
// like, C1 controls (raw or UTF-8 encoded) as "M-^[" and the like, as `cat -v`
// shows them; valid UTF-8 and other bytes from 0xA0 up stay as they are.
std::string ShownText(std::string_view text);

}  // namespace hexmend
