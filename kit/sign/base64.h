// Base64 as signify and minisign write their keys and signatures: the
// standard alphabet, "=" padding, no line breaks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hexmend::kit {

std::string Base64Encode(std::span<const std::uint8_t> bytes);
// The bytes, only where `text` is exactly what Base64Encode writes for them:
// no blank, no missing padding, no stray bits.
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

}  // namespace hexmend::kit
