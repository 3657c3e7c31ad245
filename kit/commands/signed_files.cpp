#include "kit/commands/signed_files.h"

#include <algorithm>
#include <vector>

#include "kit/kit_status.h"
#include "kit/patch_input.h"
#include "kit/sign/signature_line.h"

namespace hexmend::kit {
namespace {

// A key or signature file is a few lines; anything larger is none.
constexpr std::size_t kMostKeyFile = 64 * 1024;
// A signature line and its line end fit in this many bytes at the end.
constexpr std::size_t kTailSize = 512;

}  // namespace

std::string ReadWholePatch(LineReader& reader, const std::string& name, std::string& bytes) {
  bytes.clear();
  // Room for a line end that sign may add, so the bytes never move.
  if (FileInfo info; !reader.Describe(info).Failed()) bytes.reserve(info.size + 2);
  std::vector<std::uint8_t> block(256 * 1024);
  for (;;) {
    std::size_t got = 0;
    if (const IoStatus status = reader.ReadBytes(bytes.size(), block, got); status.Failed())
      return CannotRead(name, status);
    if (got == 0) return {};
    bytes.append(reinterpret_cast<const char*>(block.data()), got);
  }
}

std::string ReadKeyFile(FileSystem& files, const std::string& name, std::string& text) {
  InputFile file(files);
  std::uint64_t size = 0;
  if (std::string problem = file.Open(name, size); !problem.empty()) return problem;
  text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMostKeyFile + 1)));
  std::size_t got = 0;
  const IoStatus status = files.Read(
      file.Handle(), 0, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()}, got);
  if (status.Failed()) return CannotRead(name, status);
  text.resize(got);
  return {};
}

std::optional<std::uint64_t> SignatureLineAt(LineReader& reader) {
  FileInfo info;
  if (reader.Describe(info).Failed()) return std::nullopt;
  const std::uint64_t from = info.size - std::min<std::uint64_t>(info.size, kTailSize);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(info.size - from));
  std::size_t have = 0;
  while (have < tail.size()) {
    std::size_t got = 0;
    if (reader.ReadBytes(from + have, std::span(tail).subspan(have), got).Failed() || got == 0)
      return std::nullopt;
    have += got;
  }
  const std::optional<std::size_t> at =
      TrailingSignatureLine({reinterpret_cast<const char*>(tail.data()), tail.size()}, from == 0);
  if (!at) return std::nullopt;
  return from + *at;
}

void NoteSignatureDropped(TextOutput& errors, const std::string& patch) {
  (void)Complain(errors,
                 "note: the signature of " + patch + " does not carry over; sign the new patch",
                 KitStatus::Done);
}

}  // namespace hexmend::kit
