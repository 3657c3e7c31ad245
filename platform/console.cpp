#include "platform/console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/posix_calls.h"
#include "platform/shown_text.h"

namespace hexmend {
FatalReportLine FatalReportWithLineEnd(IoStatus status, CallSite site) {
  FatalReportLine line;
  const int size = std::snprintf(line.text, sizeof line.text, "Runtime error %03u at %04X:%04X.\n",
                                 unsigned{status.code}, unsigned{site.unit}, unsigned{site.line});
  line.size = size > 0 ? std::min(static_cast<std::size_t>(size), sizeof line.text - 1) : 0;
  return line;
}

std::string FatalReport(IoStatus status, CallSite site) {
  const FatalReportLine line = FatalReportWithLineEnd(status, site);
  return std::string(line.View().substr(0, line.size - 1));
}

IoStatus Console::WriteChar(std::uint8_t code) {
  const char c = static_cast<char>(code);
  return WriteText(std::string_view(&c, 1));
}

IoStatus Console::WriteDecimal(std::int32_t value) { return WriteText(std::to_string(value)); }

IoStatus Console::WriteShown(std::string_view text) { return WriteText(ShownText(text)); }

// A line goes out in one write, so an interrupt shows its mark after the
// line, never between the text and its line end.
IoStatus Console::WriteShownLine(std::string_view text) {
  return WriteText(ShownText(text) + "\n");
}

IoStatus Console::WriteLine(std::string_view text) { return WriteText(std::string(text) + "\n"); }

void Console::WriteLineWhereItCan(std::string_view text) {
  const std::string line = std::string(text) + "\n";
  if (!WriteText(line).Failed()) return;
  (void)posix::WriteAll(STDERR_FILENO, line);
}

}  // namespace hexmend
