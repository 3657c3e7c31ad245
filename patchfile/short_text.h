// A text of at most 255 8-bit characters kept inline, so reading a line never
// allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace hexmend {

class ShortText {
 public:
  static constexpr std::size_t kCapacity = 255;

  constexpr ShortText() = default;
  // Longer texts are cut at the capacity.
  constexpr explicit ShortText(std::string_view text) {
    for (char c : text.substr(0, kCapacity)) Append(c);
  }

  constexpr std::string_view View() const { return {chars_.data(), length_}; }
  constexpr operator std::string_view() const { return View(); }
  constexpr std::size_t Length() const { return length_; }
  constexpr bool Empty() const { return length_ == 0; }
  constexpr bool Full() const { return length_ == kCapacity; }
  constexpr char operator[](std::size_t index) const { return chars_[index]; }

  constexpr void Clear() { length_ = 0; }
  // The caller checks Full() first.
  constexpr void Append(char c) { chars_[length_++] = c; }
  // The caller keeps within the capacity.
  void AppendRun(const char* text, std::size_t count) {
    std::memcpy(chars_.data() + length_, text, count);
    length_ = static_cast<std::uint8_t>(length_ + count);
  }

 private:
  // Left uninitialised: only the first length_ characters are ever read, and
  // clearing 255 bytes for every line read was a measurable cost.
  std::array<char, kCapacity> chars_;
  std::uint8_t length_ = 0;
};

}  // namespace hexmend
