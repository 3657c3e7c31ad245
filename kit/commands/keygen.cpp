#include "kit/commands/keygen.h"

#include <array>
#include <string>

#include "kit/sign/key_files.h"
#include "platform/ed25519.h"

namespace hexmend::kit {
namespace {

constexpr std::size_t kMostComment = 1000;

// A file made for the pair: it stands only once both are written.
class NewFile {
 public:
  explicit NewFile(FileSystem& files) : files_(files) {}
  ~NewFile() {
    if (file_ != kNoFile) (void)files_.Close(file_);
    if (made_ && !kept_) (void)files_.Remove(directory_, base_);
    if (directory_ != kNoDirectory) (void)files_.CloseDirectory(directory_);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  IoStatus Open(const std::string& name) {
    name_ = name;
    return files_.OpenDirectoryOf(name, directory_, base_);
  }
  // The name itself too: a key is never written through a symbolic link,
  // even one that leads nowhere, as signify writes none.
  bool Exists() {
    FileInfo info;
    bool exists = false;
    return files_.DescribeName(kCurrentDirectory, name_, info, exists).Failed() || exists ||
           files_.DescribeName(directory_, base_, info, exists).Failed() || exists;
  }
  IoStatus Create() {
    const IoStatus status = files_.CreateExclusive(directory_, base_, file_);
    made_ = !status.Failed();
    return status;
  }
  // The text, on the disk, with the mode a new file gets where `shared`,
  // else the creation's 0600.
  IoStatus Write(const std::string& text, bool shared) {
    std::size_t put = 0;
    IoStatus status = files_.Write(file_, 0, BytesOf(text), put);
    if (!status.Failed() && put < text.size()) status = StatusFromErrno(ENOSPC);
    if (!status.Failed() && shared) status = files_.TakeNewFileMode(file_);
    if (!status.Failed()) status = files_.Flush(file_);
    const IoStatus closed = files_.Close(file_);
    file_ = kNoFile;
    return status.Failed() ? status : closed;
  }
  IoStatus Keep() {
    kept_ = true;
    return files_.FlushDirectory(directory_);
  }

 private:
  FileSystem& files_;
  std::string name_;
  DirectoryId directory_ = kNoDirectory;
  std::string base_;
  FileId file_ = kNoFile;
  bool made_ = false;
  bool kept_ = false;
};

struct NewPair {
  SecretKey secret;
  PublicKey publicKey;
};

std::optional<NewPair> RandomPair() {
  Ed25519Seed seed{};
  KeyNumber number{};
  std::array<std::uint8_t, 16> salt{};
  if (!FillRandom(seed) || !FillRandom(number) || !FillRandom(salt)) return std::nullopt;
  const std::optional<Ed25519PublicKey> publicKey = Ed25519PublicKeyOf(seed);
  if (!publicKey) return std::nullopt;
  std::array<std::uint8_t, 64> secret{};
  std::copy(seed.begin(), seed.end(), secret.begin());
  std::copy(publicKey->begin(), publicKey->end(), secret.begin() + 32);
  const std::optional<Digest512> sum = Sha512Of(secret);
  if (!sum) return std::nullopt;
  return NewPair{NewSecretKey(seed, *publicKey, number, salt, *sum), {number, *publicKey}};
}

}  // namespace

KitStatus MakeKeys(const KeygenRequest& request, FileSystem& files, TextOutput& errors) {
  const std::string comment = request.comment.value_or("hexmend-kit");
  if (comment.find_first_of("\r\n") != std::string::npos)
    return Complain(errors, "the comment must be one line", KitStatus::Usage);
  // signify takes a key file's comment line of up to 1023 characters.
  if (comment.size() > kMostComment) {
    return Complain(errors,
                    "the comment is longer than " + std::to_string(kMostComment) +
                        " characters, which signify cannot read",
                    KitStatus::Usage);
  }
  if (request.publicKey == request.secretKey)
    return Complain(errors, "the public and the secret key need two names", KitStatus::Usage);
  NewFile secret(files);
  NewFile shared(files);
  for (const auto& [file, name] :
       {std::pair{&secret, &request.secretKey}, std::pair{&shared, &request.publicKey}}) {
    if (const IoStatus status = file->Open(*name); status.Failed())
      return Complain(errors, "cannot write " + *name + ": " + MessageOf(status),
                      KitStatus::Failed);
    if (file->Exists())
      return Complain(errors, *name + " exists: keygen never replaces a key", KitStatus::Failed);
  }
  if (const std::string problem = SigningProblem(); !problem.empty())
    return Complain(errors, problem, KitStatus::Failed);
  const std::optional<NewPair> pair = RandomPair();
  if (!pair) return Complain(errors, "cannot make a key: " + SigningProblem(), KitStatus::Failed);
  const std::pair<NewFile*, const std::string*> made[] = {{&secret, &request.secretKey},
                                                          {&shared, &request.publicKey}};
  const std::string texts[] = {SecretKeyFile(comment + " secret key", pair->secret),
                               PublicKeyFile(comment + " public key", pair->publicKey)};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto [file, name] = made[i];
    IoStatus status = file->Create();
    if (status.code == EEXIST)
      return Complain(errors, *name + " exists: keygen never replaces a key", KitStatus::Failed);
    if (!status.Failed()) status = file->Write(texts[i], i == 1);
    if (status.Failed())
      return Complain(errors, "cannot write " + *name + ": " + MessageOf(status),
                      KitStatus::Failed);
  }
  for (NewFile* file : {&secret, &shared}) (void)file->Keep();
  return KitStatus::Done;
}

}  // namespace hexmend::kit
