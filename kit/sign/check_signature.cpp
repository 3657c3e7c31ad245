/*
 * Decides whether a patch's signature lets the caller go on: nothing returned means go on, a
 * status means stop. The key is read first, then a detached signature if one is named, then the
 * patch as a whole, and only then is the signature verified. What cannot be read ends in BadPatch
 * with a message to `errors`, while a verdict goes to `report`.
 */
#include "kit/sign/check_signature.h"

#include "kit/sign/key_files.h"
#include "kit/sign/signed_files.h"
#include "kit/sign/verify.h"
#include "platform/ed25519.h"
#include "platform/shown_text.h"

namespace hexmend::kit {
namespace {

// The "verdict:" line appears only for a signature that is not good. A failed write to the report
// leaves the status as it is.
KitStatus Said(TextOutput& report, const SignatureVerdict& verdict) {
  (void)report.Write(verdict.line + "\n");
  if (verdict.good) return KitStatus::Done;
  (void)report.Write("verdict: " + verdict.verdict + "\n");
  return KitStatus::NotSigned;
}

}  // namespace

std::optional<KitStatus> ReportSignature(const std::string& patch, const SignatureRequest& request,
                                         FileSystem& files, LineReader& reader, TextOutput& report,
                                         TextOutput& errors) {
  if (!request.key) {
    if (SignatureLineAt(reader)) (void)report.Write("signature: not checked (no --key)\n");
    return std::nullopt;
  }
  std::string text;
  if (std::string problem = ReadKeyFile(files, *request.key, text); !problem.empty())
    return Complain(errors, problem, KitStatus::BadPatch);
  const std::optional<PublicKey> key = ReadPublicKey(text);
  if (!key) {
    return Complain(errors, *request.key + " is not a signify or minisign public key",
                    KitStatus::BadPatch);
  }
  // A signature file that can be read but not parsed leaves this empty without stopping here. It
  // becomes a verdict further down, so it ends in NotSigned and not in BadPatch.
  std::optional<Signature> detached;
  if (request.signature) {
    if (std::string problem = ReadKeyFile(files, *request.signature, text); !problem.empty())
      return Complain(errors, problem, KitStatus::BadPatch);
    detached = ReadSignatureFile(text);
  }
  if (const std::string problem = SigningProblem(); !problem.empty())
    return Complain(errors, problem, KitStatus::BadPatch);
  WholePatch whole;
  if (std::string problem = whole.Read(reader, patch); !problem.empty())
    return Complain(errors, problem, KitStatus::BadPatch);
  const std::string_view bytes = whole.View();
  const std::string keyName = ShownText(*request.key);
  SignatureVerdict verdict;
  if (!request.signature) {
    verdict = VerifySignatureLine(bytes, *key, keyName);
  } else if (!detached) {
    verdict = {
        false,
        "signature: " + ShownText(*request.signature) + " is not a signify or minisign signature",
        "not signed"};
  } else {
    verdict = VerifyDetached(bytes, *detached, *key, keyName);
  }
  const KitStatus status = Said(report, verdict);
  // Done must not be passed on, since the caller takes a returned status as the end of the check.
  if (status == KitStatus::Done) return std::nullopt;
  return status;
}

}  // namespace hexmend::kit
