/*
 * Writes the signature line that closes a signed patch and finds such a line again in a patch's
 * bytes. SignatureOfLine takes off the "#", SignatureOfComment checks the label and decodes the
 * rest, and both searches rest on that one test. FindPatchSignature walks the whole patch, while
 * TrailingSignatureLine looks only at the last line of a tail. A lone LF ends no line here; it
 * stays part of the text.
 */
#include "kit/sign/signature_line.h"

#include <cstring>

#include "kit/sign/base64.h"

namespace hexmend::kit {
namespace {

// A line of the patch: where it starts, its text's end and where the next
// line starts.
struct Line {
  std::size_t start;
  std::size_t end;
  std::size_t next;
};

// The line that starts at `start`, ended by CR, CR LF or the patch's end.
Line LineAt(std::string_view patch, std::size_t start) {
  const void* found = std::memchr(patch.data() + start, '\r', patch.size() - start);
  if (found == nullptr) return {start, patch.size(), patch.size()};
  const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - patch.data());
  // In "ab\r\ncd" the line at 0 gets end 2 and next 4; after a CR alone, next would be 3. The size
  // is tested first because the CR may be the patch's last byte.
  const std::size_t next = end + 1 < patch.size() && patch[end + 1] == '\n' ? end + 2 : end + 1;
  return {start, end, next};
}

std::string_view TextOf(std::string_view patch, const Line& line) {
  return patch.substr(line.start, line.end - line.start);
}

}  // namespace

std::string SignatureLine(const KeyNumber& number, const Ed25519Signature& signature) {
  const std::array<std::uint8_t, 74> bytes = SignatureBytes(number, signature);
  return std::string(kSignatureLabel) + Base64Encode(bytes) + "\r\n";
}

std::optional<Signature> SignatureOfLine(std::string_view line) {
  if (!line.starts_with('#')) return std::nullopt;
  return SignatureOfComment(line.substr(1));
}

std::optional<Signature> SignatureOfComment(std::string_view text) {
  const std::string_view label = kSignatureLabel.substr(1);
  if (!text.starts_with(label)) return std::nullopt;
  const auto bytes = Base64Decode(text.substr(label.size()));
  if (!bytes) return std::nullopt;
  std::optional<Signature> signature = SignatureFromBytes(*bytes);
  // A signature line signs the patch's bytes themselves, so a signature over their hash is not
  // taken here.
  if (!signature || signature->prehashed) return std::nullopt;
  return signature;
}

PatchSignature FindPatchSignature(std::string_view patch) {
  PatchSignature found;
  std::optional<Line> last;
  std::optional<Line> lastSigned;  // the last signature line before the last line
  int number = 0;
  int signedNumber = 0;
  for (std::size_t at = 0; at < patch.size();) {
    const Line line = LineAt(patch, at);
    ++number;
    // Tests the line before the current one, so the patch's last line never lands in `lastSigned`;
    // `number` already counts the current line, hence the minus one. The compare may run past a
    // short line's end but cannot match there, as the label holds no CR.
    if (last && patch.compare(last->start, kSignatureLabel.size(), kSignatureLabel) == 0 &&
        SignatureOfLine(TextOf(patch, *last))) {
      lastSigned = last;
      signedNumber = number - 1;
    }
    last = line;
    at = line.next;
  }
  found.lastLine = number;
  if (!last) return found;
  const std::string_view lastText = TextOf(patch, *last);
  if (const std::optional<Signature> signature = SignatureOfLine(lastText)) {
    found.kind = PatchSignature::Kind::Signed;
    found.line = number;
    found.signedSize = last->start;
    found.afterLine = last->next;
    found.signature = *signature;
  } else if (lastSigned) {
    found.kind = PatchSignature::Kind::NotLast;
    found.line = signedNumber;
    found.signedSize = lastSigned->start;
    found.afterLine = lastSigned->next;
  } else if (lastText.starts_with("#signature")) {
    found.kind = PatchSignature::Kind::NotASignatureLine;
    found.line = number;
  }
  return found;
}

std::optional<std::size_t> TrailingSignatureLine(std::string_view tail, bool whole) {
  // The last line starts after the last line end but the one that ends it.
  std::string_view body = tail;
  if (body.ends_with("\r\n")) {
    body.remove_suffix(2);
  } else if (body.ends_with('\r')) {
    body.remove_suffix(1);
  }
  const std::size_t end = body.rfind('\r');
  // Without a CR the line may have begun before the tail, so only a whole patch can answer.
  if (end == std::string_view::npos && !whole) return std::nullopt;
  std::size_t start = end == std::string_view::npos ? 0 : end + 1;
  // In "a\r\n#..." `end` is 1, and `start` moves from 2 to 3, past the LF.
  if (start < body.size() && body[start] == '\n' && end != std::string_view::npos) ++start;
  if (!SignatureOfLine(body.substr(start))) return std::nullopt;
  return start;
}

}  // namespace hexmend::kit
