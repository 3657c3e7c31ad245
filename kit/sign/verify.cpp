/*
 * Turns the check of a patch's signature into a verdict: a flag, a line to show and, on failure, a
 * short reason. VerifySignatureLine first has the patch's signature line found and verifies the
 * bytes before it; VerifyDetached verifies the whole patch, or its BLAKE2b-512 hash, and then a
 * trusted comment if there is one. Both go through Refused, where an empty result means the
 * signature holds, and only then build the good verdict.
 */
#include "kit/sign/verify.h"

#include <vector>

#include "kit/sign/signature_line.h"
#include "platform/shown_text.h"

namespace hexmend::kit {
namespace {

std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

SignatureVerdict NotSigned(const std::string& why, const std::string& verdict = "not signed") {
  return {false, "signature: " + why, verdict};
}

SignatureVerdict Changed(std::string_view what) {
  return NotSigned("does not match: " + std::string(what) + " was changed after it was signed",
                   "changed after signing");
}

// The key number, then Ed25519 over `message`.
std::optional<SignatureVerdict> Refused(std::span<const std::uint8_t> message,
                                        const Signature& signature, const PublicKey& key,
                                        const std::string& keyName) {
  // The numbers are compared first, so that a signature made with another key is reported as that
  // and not as a changed patch.
  if (signature.number != key.number) {
    return NotSigned("made with key " + KeyNumberText(signature.number) + ", not " + keyName +
                         "'s " + KeyNumberText(key.number),
                     "not signed by this key");
  }
  if (!Ed25519Verify(key.key, message, signature.bytes)) return Changed("the patch");
  return std::nullopt;
}

SignatureVerdict Good(const PublicKey& key, const std::string& keyName) {
  return {true, "signature: good, key " + KeyNumberText(key.number) + " (" + keyName + ")", {}};
}

std::string LinesText(int first, int last) {
  if (first == last) return "line " + std::to_string(first) + " is";
  return "lines " + std::to_string(first) + "-" + std::to_string(last) + " are";
}

}  // namespace

SignatureVerdict VerifySignatureLine(std::string_view patch, const PublicKey& key,
                                     const std::string& keyName) {
  const PatchSignature found = FindPatchSignature(patch);
  using Kind = PatchSignature::Kind;
  switch (found.kind) {
    case Kind::None: return NotSigned("none");
    case Kind::NotASignatureLine:
      return NotSigned("line " + std::to_string(found.line) + " is not a signature line");
    case Kind::NotLast:
      return NotSigned("line " + std::to_string(found.line) + " is not the last line: " +
                       LinesText(found.line + 1, found.lastLine) + " not signed");
    case Kind::Signed: break;
  }
  // The signed bytes run up to the start of the signature line, so they include the line end
  // before it.
  if (auto refused =
          Refused(BytesOf(patch.substr(0, found.signedSize)), found.signature, key, keyName)) {
    return *refused;
  }
  return Good(key, keyName);
}

SignatureVerdict VerifyDetached(std::string_view patch, const Signature& signature,
                                const PublicKey& key, const std::string& keyName) {
  // Declared out here because `message` may become a view of it and is still read by Refused after
  // the block below.
  std::optional<Digest512> prehash;
  std::span<const std::uint8_t> message = BytesOf(patch);
  if (signature.prehashed) {
    prehash = Blake2b512Of(message);
    if (!prehash) return Changed("the patch");
    message = *prehash;
  }
  if (auto refused = Refused(message, signature, key, keyName)) return *refused;
  SignatureVerdict good = Good(key, keyName);
  if (!signature.trustedComment) return good;
  // The comment is signed with the signature before it.
  std::vector<std::uint8_t> signedComment(signature.bytes.begin(), signature.bytes.end());
  const std::span<const std::uint8_t> text = BytesOf(*signature.trustedComment);
  signedComment.insert(signedComment.end(), text.begin(), text.end());
  // Checked over the signature's bytes followed by the comment's text, which ties the comment to
  // this one signature. The comment joins the shown line only once this has passed.
  if (!Ed25519Verify(key.key, signedComment, signature.commentSignature))
    return Changed("its trusted comment");
  good.line += ", trusted comment: " + ShownText(*signature.trustedComment);
  return good;
}

}  // namespace hexmend::kit
