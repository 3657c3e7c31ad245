// A signed patch's last line, a comment hexmend shows and otherwise leaves
// alone: "#signature for hexmend-kit check --key: " and the base64 of
// signify's signature of every byte of the patch before that line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/sign/key_files.h"

namespace hexmend::kit {

inline constexpr std::string_view kSignatureLabel = "#signature for hexmend-kit check --key: ";

// The line, with its CR LF.
std::string SignatureLine(const KeyNumber& number, const Ed25519Signature& signature);
// The signature the line (without its line end) holds, where it is exactly
// a signature line.
std::optional<Signature> SignatureOfLine(std::string_view line);
// The same of a comment's text, after its "#".
std::optional<Signature> SignatureOfComment(std::string_view text);

// How a patch's lines, which end as hexmend's do (CR or CR LF), stand to a
// signature line.
struct PatchSignature {
  enum class Kind {
    None,               // no signature line
    NotASignatureLine,  // the last line starts as one but is not one
    NotLast,            // lines follow the signature line
    Signed,             // the last line is a signature line
  };
  Kind kind = Kind::None;
  int line = 0;      // of the signature line, or the last line that is not one
  int lastLine = 0;  // the patch's last line
  // The bytes before the signature line: what it signs, and the patch
  // without it.
  std::size_t signedSize = 0;
  std::size_t afterLine = 0;  // where the line after the signature line starts
  Signature signature;
};
PatchSignature FindPatchSignature(std::string_view patch);

// Where the last line of `tail`, the end of a patch, starts, where that line
// is a signature line; `whole` says whether the tail is the whole patch (a
// line that begins before the tail is never one).
std::optional<std::size_t> TrailingSignatureLine(std::string_view tail, bool whole);

}  // namespace hexmend::kit
