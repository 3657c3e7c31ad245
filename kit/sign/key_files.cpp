/*
 * Reads and writes the text files that hold keys and signatures. Reading splits the file into
 * lines, checks their number and the comment prefix, decodes the base64 and copies the fields out
 * at fixed offsets; writing appends the same fields in the same order and wraps them in the
 * two-line form. The readers give nothing for a malformed file, and they check the size of the
 * bytes before any field is copied. No signature is verified here.
 */
#include "kit/sign/key_files.h"

#include <algorithm>
#include <vector>

#include "kit/sign/base64.h"

namespace hexmend::kit {
namespace {

// The blank at the end belongs to the prefix, so a line that stops at the colon is refused even if
// its comment is empty.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// A file's lines, each without its LF (or CR LF); the last line must end.
std::optional<std::vector<std::string_view>> LinesOf(std::string_view file) {
  // The lines are views into `file`, whose text must outlive them. An empty file gives an empty
  // list, not a failure, so callers check the number of lines before they index.
  std::vector<std::string_view> lines;
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = file.substr(0, end);
    // One CR at most is dropped. A second would stay in the line, and a base64 line would then
    // fail to decode.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    file.remove_prefix(end + 1);
  }
  return lines;
}

// The bytes behind a line of base64: `size` of them, starting `algorithm`.
std::optional<std::vector<std::uint8_t>> Payload(std::string_view line, std::size_t size,
                                                 std::string_view algorithm) {
  // The size is compared before the algorithm's letters, because std::equal reads as many bytes as
  // `algorithm` has without looking for the end of the other range.
  std::optional<std::vector<std::uint8_t>> bytes = Base64Decode(line);
  if (!bytes || bytes->size() != size ||
      !std::equal(algorithm.begin(), algorithm.end(), bytes->begin()))
    return std::nullopt;
  return bytes;
}

// The `count` lines of a file whose first is the untrusted comment.
std::optional<std::vector<std::string_view>> CommentedLines(std::string_view file,
                                                            std::size_t count) {
  std::optional<std::vector<std::string_view>> lines = LinesOf(file);
  if (!lines || lines->size() != count || !(*lines)[0].starts_with(kUntrusted)) return std::nullopt;
  return lines;
}

// Checks no bounds: `from` must hold at least at + N bytes. The callers make sure of it by first
// checking the decoded size.
template <std::size_t N>
void CopyOut(const std::vector<std::uint8_t>& from, std::size_t at,
             std::array<std::uint8_t, N>& to) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), N, to.begin());
}

// Appends at the end, so the order of the calls is the layout of the file and must match the
// offsets the readers use.
template <std::size_t N>
void CopyIn(std::vector<std::uint8_t>& to, const std::array<std::uint8_t, N>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// The comment is written as given and must hold no line end, since LinesOf would count one more
// line and the readers would refuse the file.
std::string KeyFile(const std::string& comment, const std::vector<std::uint8_t>& bytes) {
  return std::string(kUntrusted) + comment + "\n" + Base64Encode(bytes) + "\n";
}

}  // namespace

std::string KeyNumberText(const KeyNumber& number) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Goes from the last byte to the first, as the number is stored with its lowest byte in front:
  // EF CD AB 89 67 45 23 01 reads 0123456789ABCDEF.
  for (auto byte = number.rbegin(); byte != number.rend(); ++byte) {
    text += kDigits[*byte >> 4];
    text += kDigits[*byte & 15];
  }
  return text;
}

// Copies the first half of `secret` as it stands. With `rounds` above 0 that half is still
// encrypted, and what comes back is not the seed.
Ed25519Seed SecretKey::Seed() const {
  Ed25519Seed seed{};
  std::copy_n(secret.begin(), seed.size(), seed.begin());
  return seed;
}

Ed25519PublicKey SecretKey::Public() const {
  Ed25519PublicKey key{};
  std::copy_n(secret.begin() + 32, key.size(), key.begin());
  return key;
}

std::optional<PublicKey> ReadPublicKey(std::string_view file) {
  const auto lines = CommentedLines(file, 2);
  if (!lines) return std::nullopt;
  // 42 bytes are 2 of algorithm, 8 of key number and 32 of key, hence the offsets 2 and 10 below.
  const auto bytes = Payload((*lines)[1], 42, "Ed");
  if (!bytes) return std::nullopt;
  PublicKey key;
  CopyOut(*bytes, 2, key.number);
  CopyOut(*bytes, 10, key.key);
  return key;
}

std::optional<SecretKey> ReadSecretKey(std::string_view file) {
  const auto lines = CommentedLines(file, 2);
  if (!lines) return std::nullopt;
  // 104 bytes are 4 of letters, 4 of rounds, 16 of salt, 8 of checksum, 8 of key number and 64 of
  // secret key. The checksum is only copied here, not compared with the key.
  const auto bytes = Payload((*lines)[1], 104, "EdBK");
  if (!bytes) return std::nullopt;
  SecretKey key;
  // Highest byte first, the order SecretKeyFile writes: 00 00 01 02 gives 258.
  for (std::size_t i = 4; i < 8; ++i) key.rounds = key.rounds << 8 | (*bytes)[i];
  CopyOut(*bytes, 8, key.salt);
  CopyOut(*bytes, 24, key.checksum);
  CopyOut(*bytes, 32, key.number);
  CopyOut(*bytes, 40, key.secret);
  return key;
}

std::optional<Signature> SignatureFromBytes(std::span<const std::uint8_t> bytes) {
  // The size comes first, so that the two letters are read only when they exist. "Ed" and "ED"
  // differ in the second letter alone, which decides whether the message or its hash was signed.
  if (bytes.size() != 74 || bytes[0] != 'E' || (bytes[1] != 'd' && bytes[1] != 'D'))
    return std::nullopt;
  Signature signature;
  signature.prehashed = bytes[1] == 'D';
  std::copy_n(bytes.begin() + 2, 8, signature.number.begin());
  std::copy_n(bytes.begin() + 10, 64, signature.bytes.begin());
  return signature;
}

std::optional<Signature> ReadSignatureFile(std::string_view file) {
  const std::optional<std::vector<std::string_view>> lines = LinesOf(file);
  // Two lines are signify's form and four are minisign's. The number is settled before the first
  // line is looked at, as the list may be empty.
  if (!lines || (lines->size() != 2 && lines->size() != 4) || !(*lines)[0].starts_with(kUntrusted))
    return std::nullopt;
  const auto bytes = Base64Decode((*lines)[1]);
  if (!bytes) return std::nullopt;
  std::optional<Signature> signature = SignatureFromBytes(*bytes);
  // signify signs the file itself and has no trusted comment.
  if (!signature || (lines->size() == 2 && signature->prehashed)) return std::nullopt;
  if (lines->size() == 4) {
    const auto commentSignature = Base64Decode((*lines)[3]);
    if (!(*lines)[2].starts_with(kTrusted) || !commentSignature || commentSignature->size() != 64)
      return std::nullopt;
    // Copied into a string, since the lines only view `file` and the signature may outlive it.
    // Neither the comment nor its signature is proved at this point.
    signature->trustedComment = std::string((*lines)[2].substr(kTrusted.size()));
    CopyOut(*commentSignature, 0, signature->commentSignature);
  }
  return signature;
}

std::array<std::uint8_t, 74> SignatureBytes(const KeyNumber& number,
                                            const Ed25519Signature& signature) {
  // The letters always say that the message itself was signed. A caller that signed a hash has to
  // set the second byte to 'D'.
  std::array<std::uint8_t, 74> bytes{'E', 'd'};
  std::copy(number.begin(), number.end(), bytes.begin() + 2);
  std::copy(signature.begin(), signature.end(), bytes.begin() + 10);
  return bytes;
}

SecretKey NewSecretKey(const Ed25519Seed& seed, const Ed25519PublicKey& publicKey,
                       const KeyNumber& number, const std::array<std::uint8_t, 16>& salt,
                       const Digest512& secretSum) {
  // `rounds` keeps its 0, so the secret is stored unencrypted. `secretSum` must be taken over the
  // same 64 bytes as are put together here, seed and then public key; its first 8 bytes become the
  // checksum.
  SecretKey key;
  key.salt = salt;
  key.number = number;
  std::copy(seed.begin(), seed.end(), key.secret.begin());
  std::copy(publicKey.begin(), publicKey.end(), key.secret.begin() + 32);
  std::copy_n(secretSum.begin(), key.checksum.size(), key.checksum.begin());
  return key;
}

std::string PublicKeyFile(const std::string& comment, const PublicKey& key) {
  std::vector<std::uint8_t> bytes{'E', 'd'};
  CopyIn(bytes, key.number);
  CopyIn(bytes, key.key);
  return KeyFile(comment, bytes);
}

std::string SecretKeyFile(const std::string& comment, const SecretKey& key) {
  std::vector<std::uint8_t> bytes{'E', 'd', 'B', 'K'};
  // Highest byte first, as ReadSecretKey expects. `shift` has to be signed, since the loop ends
  // when it falls to -8.
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(key.rounds >> shift));
  CopyIn(bytes, key.salt);
  CopyIn(bytes, key.checksum);
  CopyIn(bytes, key.number);
  CopyIn(bytes, key.secret);
  return KeyFile(comment, bytes);
}

std::string SignatureFile(const std::string& comment, const KeyNumber& number,
                          const Ed25519Signature& signature) {
  const std::array<std::uint8_t, 74> bytes = SignatureBytes(number, signature);
  return KeyFile(comment, {bytes.begin(), bytes.end()});
}

}  // namespace hexmend::kit
