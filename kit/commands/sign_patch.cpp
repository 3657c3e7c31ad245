#include "kit/commands/sign_patch.h"

#include <vector>

#include "kit/kit_words.h"
#include "kit/patch_input.h"
#include "kit/sign/key_files.h"
#include "kit/sign/signature_line.h"
#include "kit/sign/signed_files.h"
#include "kit/sign/verify.h"
#include "patchfile/preamble.h"
#include "platform/ed25519.h"

namespace hexmend::kit {
namespace {

// Makes the patch the bytes a signature line signs: without any signature
// line, its last line ended.
void LeaveUnsigned(WholePatch& patch) {
  const PatchSignature found = FindPatchSignature(patch.View());
  if (found.kind == PatchSignature::Kind::Signed || found.kind == PatchSignature::Kind::NotLast)
    patch.Erase(found.signedSize, found.afterLine);
  patch.EndLastLine();
}

class Signing {
 public:
  Signing(const SignRequest& request, FileSystem& files, TextOutput& errors)
      : request_(request), files_(files), errors_(errors), reader_(files) {}
  Signing(const Signing&) = delete;
  Signing& operator=(const Signing&) = delete;

  KitStatus Run(TextOutput& out);

 private:
  KitStatus Fail(const std::string& message, KitStatus status = KitStatus::BadPatch) {
    return Complain(errors_, message, status);
  }
  KitStatus ReadPatch();
  KitStatus SignWithKey();
  KitStatus TakeDetached();
  // A key or signature file's text, or a status where it cannot be read.
  std::optional<KitStatus> Read(const std::string& name, std::string& text) {
    if (std::string problem = ReadKeyFile(files_, name, text); !problem.empty())
      return Fail(problem);
    return std::nullopt;
  }

  const SignRequest& request_;
  FileSystem& files_;
  TextOutput& errors_;
  LineReader reader_;
  bool sealed_ = false;
  WholePatch bytes_;  // the patch without a signature line
  std::string line_;  // the new signature line
};

KitStatus Signing::ReadPatch() {
  if (const std::string problem = OpenPatch(files_, request_.patch, reader_); !problem.empty())
    return Fail(problem);
  Preamble preamble;
  const PreambleRead read = ReadPreamble(reader_, preamble);
  if (!read.headerFault.empty()) return Fail(request_.patch + ": " + std::string(read.headerFault));
  if (read.sumsUnreadable) return Fail(CannotReadToTheEnd(request_.patch));
  sealed_ = preamble.sums.has_value();
  if (std::string problem = bytes_.Read(reader_, request_.patch); !problem.empty())
    return Fail(problem);
  LeaveUnsigned(bytes_);
  return KitStatus::Done;
}

KitStatus Signing::SignWithKey() {
  const std::string& name = *request_.secretKey;
  std::string text;
  if (const auto failed = Read(name, text)) return *failed;
  const std::optional<SecretKey> key = ReadSecretKey(text);
  if (!key) return Fail(name + " is not a signify secret key");
  if (key->rounds > 0) {
    return Fail(name + " has a passphrase, which hexmend-kit cannot read: sign " + request_.patch +
                    " with signify-openbsd -S, then hexmend-kit sign " + request_.patch + " -x " +
                    request_.patch + ".sig -p PUBKEY",
                KitStatus::Failed);
  }
  if (const std::string problem = SigningProblem(); !problem.empty()) return Fail(problem);
  // signify's own test of a key that was damaged or decrypted wrongly.
  const std::optional<Digest512> sum = Sha512Of(key->secret);
  if (!sum || !std::equal(key->checksum.begin(), key->checksum.end(), sum->begin()))
    return Fail(name + " is damaged: its checksum does not match its key");
  const std::optional<Ed25519Signature> signature =
      Ed25519Sign(key->Seed(), BytesOf(bytes_.View()));
  if (!signature) return Fail(SigningProblem().empty() ? name + " cannot sign" : SigningProblem());
  line_ = SignatureLine(key->number, *signature);
  return KitStatus::Done;
}

KitStatus Signing::TakeDetached() {
  std::string text;
  if (const auto failed = Read(*request_.publicKey, text)) return *failed;
  const std::optional<PublicKey> key = ReadPublicKey(text);
  if (!key) return Fail(*request_.publicKey + " is not a signify or minisign public key");
  if (const auto failed = Read(*request_.signature, text)) return *failed;
  const std::optional<Signature> signature = ReadSignatureFile(text);
  // minisign's signatures sign another message, or carry a trusted comment
  // that a signature line cannot hold.
  if (!signature || signature->prehashed || signature->trustedComment)
    return Fail(*request_.signature + " is not a signify signature");
  if (const std::string problem = SigningProblem(); !problem.empty()) return Fail(problem);
  const SignatureVerdict verdict =
      VerifyDetached(bytes_.View(), *signature, *key, *request_.publicKey);
  if (!verdict.good) {
    return Fail(*request_.signature + " does not sign " + request_.patch + ": " +
                    verdict.line.substr(verdict.line.find(' ') + 1),
                KitStatus::NotSigned);
  }
  line_ = SignatureLine(signature->number, signature->bytes);
  return KitStatus::Done;
}

KitStatus Signing::Run(TextOutput& out) {
  if (const KitStatus status = ReadPatch(); status != KitStatus::Done) return status;
  const KitStatus signedIt = request_.secretKey ? SignWithKey() : TakeDetached();
  if (signedIt != KitStatus::Done) return signedIt;
  if (!sealed_) {
    Complain(errors_,
             "note: " + request_.patch +
                 " has no sums: the signature vouches for records that may also apply to other "
                 "versions; seal it first",
             KitStatus::Done);
  }
  (void)out.Write(bytes_.View());
  (void)out.Write(line_);
  return KitStatus::Done;
}

}  // namespace

KitStatus SignPatch(const SignRequest& request, FileSystem& files, TextOutput& signedPatch,
                    TextOutput& errors) {
  Signing signing(request, files, errors);
  return signing.Run(signedPatch);
}

}  // namespace hexmend::kit
