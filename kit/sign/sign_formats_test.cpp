/*
 * Tests the signing formats from the bottom up: base64, the Ed25519 and hash functions against
 * known values, the key files, the signature line within a patch and the detached signature file.
 * Keys come from fixed seeds and key numbers, so texts and verdicts can be compared literally.
 * Most tests build a good text, check it, then spoil one thing at a time and expect a refusal or a
 * particular verdict.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/sign/base64.h"
#include "kit/sign/key_files.h"
#include "kit/sign/signature_line.h"
#include "kit/sign/verify.h"
#include "platform/ed25519.h"

namespace hexmend::kit {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Takes two digits at a time. An odd digit at the end is dropped, and a pair that does not start
// with a digit makes std::stoi throw, so the vectors must be clean hexadecimal.
std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// `bytes` must hold at least N bytes, as std::copy_n does not look for the end.
template <std::size_t N>
std::array<std::uint8_t, N> ArrayOf(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, N> array{};
  std::copy_n(bytes.begin(), N, array.begin());
  return array;
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // The lengths run from 0 to 6, so each kind of last group occurs twice: full, one '=' and two
  // '='. The last pair has bytes above 0x7F and reaches the end of the alphabet: FF FE gives 63,
  // 63 and 56, which are "//4".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64Encode(Bytes(bytes)), text);
    EXPECT_EQ(Base64Decode(text), Bytes(bytes)) << text;
  }
}

TEST(Base64, RefusesEveryOtherText) {
  // Wrong lengths, padding too early or followed by more text, and characters outside the
  // alphabet. "Zh==" and "Zm9=" are refused for their stray bits alone: "Zh==" holds the byte of
  // "Zg==", but its 'h' is 33 where the encoder writes 32.
  for (const std::string_view text :
       {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm9v\n", "Zm 9v", "=Zm9", "Zg==Zg==", "Zm-v", "Zg=a"})
    EXPECT_FALSE(Base64Decode(text)) << text;
}

// RFC 8032's first two test vectors of Ed25519.
TEST(Ed25519, GivesTheStandardVectors) {
  struct Vector {
    // All in hexadecimal. The first message is empty, the second is the single byte 0x72.
    std::string_view seed, publicKey, message, signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9b"
       "46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "11"
       "d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  // Ends the test here if signing cannot be used, since none of the results below could then be
  // expected.
  ASSERT_EQ(SigningProblem(), "");
  for (const Vector& v : vectors) {
    const auto seed = ArrayOf<32>(FromHex(v.seed));
    const auto message = FromHex(v.message);
    EXPECT_EQ(Ed25519PublicKeyOf(seed), ArrayOf<32>(FromHex(v.publicKey)));
    const auto signature = Ed25519Sign(seed, message);
    ASSERT_TRUE(signature);
    EXPECT_EQ(*signature, ArrayOf<64>(FromHex(v.signature)));
    EXPECT_TRUE(Ed25519Verify(ArrayOf<32>(FromHex(v.publicKey)), message, *signature));
    auto forged = *signature;
    // One flipped bit must be enough for the signature to be refused.
    forged[5] ^= 1;
    EXPECT_FALSE(Ed25519Verify(ArrayOf<32>(FromHex(v.publicKey)), message, forged));
  }
  // The hashes' known sums of "abc".
  const auto sha512 = *Sha512Of(Bytes("abc"));
  // The first 8 bytes of the sum are enough to tell the right hash from another.
  EXPECT_EQ(std::vector(sha512.begin(), sha512.begin() + 8), FromHex("ddaf35a193617aba"));
  const auto blake2b = *Blake2b512Of(Bytes("abc"));
  EXPECT_EQ(std::vector(blake2b.begin(), blake2b.begin() + 8), FromHex("ba80a53f981c4d0d"));
}

// A key from a fixed seed and number.
struct TestKey {
  SecretKey secret;
  PublicKey publicKey;
};
// Puts seed and public key together in the order NewSecretKey stores them, so the sum handed over
// is that of the secret key itself. The salt is all zeros and nothing is random, so equal
// arguments give equal keys.
TestKey KeyFromSeed(std::uint8_t fill, KeyNumber number) {
  Ed25519Seed seed{};
  seed.fill(fill);
  const Ed25519PublicKey publicKey = *Ed25519PublicKeyOf(seed);
  std::array<std::uint8_t, 64> secret{};
  std::copy(seed.begin(), seed.end(), secret.begin());
  std::copy(publicKey.begin(), publicKey.end(), secret.begin() + 32);
  return {NewSecretKey(seed, publicKey, number, {}, *Sha512Of(secret)), {number, publicKey}};
}
// Stored with the lowest byte first, so the tests see this one as 0123456789ABCDEF and the next as
// FEDCBA9876543210.
constexpr KeyNumber kNumber1 = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
constexpr KeyNumber kNumber2 = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

TEST(KeyFiles, ReadWhatTheyWriteAndShowTheNumberAsMinisignDoes) {
  const TestKey key = KeyFromSeed(7, kNumber1);
  EXPECT_EQ(KeyNumberText(kNumber1), "0123456789ABCDEF");
  const std::string publicFile = PublicKeyFile("test public key", key.publicKey);
  // The 13 base64 characters stand for 78 bits and so lie within the first 10 bytes, "Ed" and the
  // key number. They do not depend on the key that follows.
  EXPECT_TRUE(publicFile.starts_with("untrusted comment: test public key\nRWTvzauJZ0UjA"));
  const auto publicKey = ReadPublicKey(publicFile);
  ASSERT_TRUE(publicKey);
  EXPECT_EQ(publicKey->number, kNumber1);
  EXPECT_EQ(publicKey->key, key.publicKey.key);
  // A round trip through the text: seed, public half and checksum must come back from the places
  // SecretKeyFile put them in.
  const auto secret = ReadSecretKey(SecretKeyFile("test secret key", key.secret));
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->rounds, 0u);
  Ed25519Seed seed{};
  seed.fill(7);
  EXPECT_EQ(secret->Seed(), seed);
  EXPECT_EQ(secret->Public(), key.publicKey.key);
  EXPECT_EQ(secret->checksum, key.secret.checksum);
  // Read with a CR before each LF too, as an editor may leave them.
  std::string crlf = publicFile;
  crlf.replace(crlf.find('\n'), 1, "\r\n");
  EXPECT_TRUE(ReadPublicKey(crlf));
}

TEST(KeyFiles, RefuseWhatIsNotAKey) {
  const TestKey key = KeyFromSeed(7, kNumber1);
  const std::string good = PublicKeyFile("c", key.publicKey);
  // Keeps its LF at the end, so the texts built from it below have proper line ends and fail only
  // for the reason given beside them.
  const std::string base64 = good.substr(good.find('\n') + 1);
  // Cutting 4 characters takes 3 bytes away and leaves valid base64 of 39 bytes where 42 are
  // needed. "RX" in place of "RW" keeps the length and turns the second letter from 'd' into 't'.
  const std::string notKeys[] = {
      "",
      "comment: c\n" + base64,                        // not an untrusted comment
      good.substr(0, good.size() - 1),                // no last line end
      good + "more\n",                                // a line too many
      "untrusted comment: c\n" + base64.substr(4),    // too short
      SecretKeyFile("c", key.secret),                 // a secret key
      "untrusted comment: c\nRX" + base64.substr(2),  // not "Ed"
  };
  for (const std::string& text : notKeys) EXPECT_FALSE(ReadPublicKey(text)) << text;
  // The public key's file has the right two lines and valid base64, so only what is behind the
  // base64 can tell it apart: 42 bytes, where a secret key has 104 and a signature 74.
  EXPECT_FALSE(ReadSecretKey(good));
  EXPECT_FALSE(ReadSignatureFile(good));
}

// A patch of `lines` as hexmend reads them, each ended by CR LF.
std::string PatchOf(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (const std::string_view line : lines) text += std::string(line) + "\r\n";
  return text;
}

std::string SignedWith(const TestKey& key, const std::string& patch) {
  // The signature is made over the patch with its last CR LF, before the line is appended. The
  // patch must end in a line end, or the signature would not start a line of its own.
  return patch + SignatureLine(key.publicKey.number, *Ed25519Sign(key.secret.Seed(), Bytes(patch)));
}

TEST(SignatureLine, StandsLastAndSignsEveryByteBeforeIt) {
  const TestKey key = KeyFromSeed(7, kNumber1);
  const std::string patch = PatchOf({"HEXMEND", "fix", "a.bin", "16", "#comment"});
  const std::string signedPatch = SignedWith(key, patch);
  const std::string line = signedPatch.substr(patch.size());
  EXPECT_TRUE(line.starts_with("#signature for hexmend-kit check --key: RWTvzauJZ0Uj"));
  // 74 bytes make 25 groups of 4 characters, hence 100, and CR LF adds 2. The last group holds 2
  // bytes, so the text ends in a single '='.
  EXPECT_EQ(line.size(), kSignatureLabel.size() + 100 + 2);
  EXPECT_TRUE(line.ends_with("=\r\n"));
  const PatchSignature found = FindPatchSignature(signedPatch);
  EXPECT_EQ(found.kind, PatchSignature::Kind::Signed);
  // Lines count from 1: five lines of patch stand before the signature.
  EXPECT_EQ(found.line, 6);
  EXPECT_EQ(found.signedSize, patch.size());
  EXPECT_EQ(found.afterLine, signedPatch.size());
  EXPECT_EQ(TrailingSignatureLine(signedPatch, true), patch.size());
  // The place is counted from the start of the text handed over. With the first 3 bytes cut off,
  // the same line is found 3 bytes earlier, and the flag says that the text no longer begins where
  // the patch does.
  EXPECT_EQ(TrailingSignatureLine(signedPatch.substr(3), false), patch.size() - 3);
  EXPECT_FALSE(TrailingSignatureLine(line, false));  // its start is not in the tail
  EXPECT_FALSE(TrailingSignatureLine(patch, true));
}

// Each way a patch stands to a signature, as check reports it.
TEST(SignatureLine, CheckSaysWhatStandsInThePatch) {
  const TestKey key = KeyFromSeed(7, kNumber1);
  const TestKey other = KeyFromSeed(8, kNumber2);
  const std::string patch =
      PatchOf({"HEXMEND", "fix", "a.bin", "16", "OFS: 0", "OLD: 00", "NEW: 01"});
  const std::string good = SignedWith(key, patch);
  std::string changed = good;
  // Six characters on from 'N' is the last digit, so the new byte becomes 02. The signature line
  // stays well formed and only the signed bytes differ.
  changed[patch.find("NEW: 01") + 6] = '2';
  std::string broken = good;
  // Counted from the end, LF, CR and '=' come first, so this hits a base64 character. '*' is not
  // in the alphabet, and the line keeps its length and label but no longer decodes.
  broken[broken.size() - 5] = '*';
  struct Case {
    std::string name, patch, line, verdict;
  };
  const Case cases[] = {
      {"good", good, "signature: good, key 0123456789ABCDEF (k.pub)", ""},
      {"unsigned", patch, "signature: none", "not signed"},
      {"empty", "", "signature: none", "not signed"},
      {"broken line", broken, "signature: line 8 is not a signature line", "not signed"},
      {"one line after", good + "#x\r\n",
       "signature: line 8 is not the last line: line 9 is not signed", "not signed"},
      {"lines after", good + "#x\r\n\r\nOFS: 1",
       "signature: line 8 is not the last line: lines 9-11 are not signed", "not signed"},
      {"other key", SignedWith(other, patch),
       "signature: made with key FEDCBA9876543210, not k.pub's 0123456789ABCDEF",
       "not signed by this key"},
      {"changed", changed, "signature: does not match: the patch was changed after it was signed",
       "changed after signing"},
      {"label alone", patch + "#signature for hexmend-kit check --key:\r\n",
       "signature: line 8 is not a signature line", "not signed"},
  };
  for (const Case& c : cases) {
    const SignatureVerdict verdict = VerifySignatureLine(c.patch, key.publicKey, "k.pub");
    EXPECT_EQ(verdict.line, c.line) << c.name;
    EXPECT_EQ(verdict.verdict, c.verdict) << c.name;
    // An empty verdict in the table stands for a good signature, so the two must agree in each
    // case.
    EXPECT_EQ(verdict.good, c.verdict.empty()) << c.name;
  }
}

TEST(DetachedSignature, ProvesTheTrustedCommentToo) {
  const TestKey key = KeyFromSeed(7, kNumber1);
  const std::string patch = PatchOf({"HEXMEND", "fix", "a.bin", "16"});
  // minisign's usual form: the 64 bytes of the hash are signed, not the patch itself.
  const Ed25519Signature bytes = *Ed25519Sign(key.secret.Seed(), *Blake2b512Of(Bytes(patch)));
  const std::string comment = "timestamp:1 file:p.hxp";
  // The second signature covers the 64 bytes of the first and then the comment's text, which ties
  // the comment to this one signature. The algorithm's letters, the key number and the "trusted
  // comment: " prefix are not part of it.
  std::vector<std::uint8_t> signedComment(bytes.begin(), bytes.end());
  signedComment.insert(signedComment.end(), comment.begin(), comment.end());
  const Ed25519Signature commentSignature = *Ed25519Sign(key.secret.Seed(), signedComment);
  std::array<std::uint8_t, 74> head = SignatureBytes(kNumber1, bytes);
  // SignatureBytes writes "Ed"; 'D' marks the signature as one of a hash, to match how it was made
  // above.
  head[1] = 'D';
  // Only the comment's text varies. Its signature stays the one made for `comment`, so another
  // text gives a file that is well formed but fails when verified.
  const auto file = [&](const std::string& trusted) {
    return "untrusted comment: signature\n" + Base64Encode(head) + "\ntrusted comment: " + trusted +
           "\n" + Base64Encode(commentSignature) + "\n";
  };
  const auto signature = ReadSignatureFile(file(comment));
  ASSERT_TRUE(signature);
  EXPECT_TRUE(signature->prehashed);
  EXPECT_EQ(VerifyDetached(patch, *signature, key.publicKey, "k.pub").line,
            "signature: good, key 0123456789ABCDEF (k.pub), trusted comment: " + comment);
  // The patch and its own signature still match here, so it is the second signature alone that
  // gives the changed comment away.
  const SignatureVerdict forged = VerifyDetached(
      patch, *ReadSignatureFile(file("timestamp:2 file:p.hxp")), key.publicKey, "k.pub");
  EXPECT_EQ(forged.line,
            "signature: does not match: its trusted comment was changed after it was signed");
  EXPECT_EQ(forged.verdict, "changed after signing");
  // The reverse case: the comment is intact and one byte more in the patch changes the hash.
  EXPECT_EQ(VerifyDetached(patch + "#", *signature, key.publicKey, "k.pub").verdict,
            "changed after signing");
  // signify's form has two lines and never the prehashed algorithm.
  EXPECT_FALSE(ReadSignatureFile("untrusted comment: s\n" + Base64Encode(head) + "\n"));
}

}  // namespace
}  // namespace hexmend::kit
