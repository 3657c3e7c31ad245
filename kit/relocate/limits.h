// The counts relocate goes by, as the request gives them and then bounded
// by the files: one set for every stage that needs some of them.
#pragma once

#include <algorithm>
#include <cstdint>

namespace hexmend::kit {

struct Limits {
  bool withOriginal = false;
  std::uint64_t context = 32;         // bytes around a group compared with ORIGINAL
  std::uint64_t minMatch = 8;         // bytes that must agree at a place
  std::uint64_t span = 4096;          // the largest gap between groups of one block
  std::uint64_t window = UINT64_MAX;  // how far a group may have moved
  bool windowGiven = false;           // --window was given, and the report says so
  std::uint64_t maxPlaces = 1000;     // places a group may have before it is ambiguous

  // A count larger than the files means no more than the files: nothing
  // around a group, agreeing or apart, can reach past them, and the memory
  // and time the counts cost stay what the inputs justify.
  Limits BoundedBy(std::uint64_t largest) const {
    Limits bounded = *this;
    for (std::uint64_t* count :
         {&bounded.context, &bounded.minMatch, &bounded.span, &bounded.window}) {
      *count = std::min(*count, std::max<std::uint64_t>(largest, 1));
    }
    return bounded;
  }
};

}  // namespace hexmend::kit
