#include "app/checked.h"

#include <array>
#include <string_view>

namespace hexmend {

CallSite CallSiteOf(const char* file, unsigned line) {
  // Unit numbers are part of the fatal report's meaning: append, never reorder.
  constexpr std::array<std::string_view, 3> kUnits = {"run_patch.cpp", "patch_target.cpp",
                                                      "apply_records.cpp"};
  std::string_view name = file;
  name.remove_prefix(name.find_last_of('/') + 1);
  std::uint16_t unit = 0;
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    if (name == kUnits[i]) unit = static_cast<std::uint16_t>(i + 1);
  }
  return {unit, static_cast<std::uint16_t>(line)};
}

}  // namespace hexmend
