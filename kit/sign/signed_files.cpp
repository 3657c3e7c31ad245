#include "kit/sign/signed_files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "kit/kit_status.h"
#include "kit/kit_words.h"
#include "kit/patch_input.h"
#include "kit/sign/signature_line.h"

namespace hexmend::kit {
namespace {

// A key or signature file is a few lines; anything larger is none.
constexpr std::size_t kMostKeyFile = std::size_t{64} * 1024;
// A signature line and its line end fit in this many bytes at the end.
constexpr std::size_t kTailSize = 512;

}  // namespace

void WholePatch::Erase(std::size_t from, std::size_t until) {
  std::memmove(data_.get() + from, data_.get() + until, size_ - until);
  size_ -= until - from;
}

void WholePatch::EndLastLine() {
  const std::string_view bytes = View();
  if (bytes.empty() || bytes.back() == '\r' || bytes.ends_with("\r\n")) return;
  std::memcpy(data_.get() + size_, "\r\n", 2);  // room kept for it
  size_ += 2;
}

std::string WholePatch::Read(LineReader& reader, const std::string& name) {
  FileInfo info;
  if (const IoStatus status = reader.Describe(info); status.Failed())
    return CannotRead(name, status);
  // A file that grows as it is read is read as far as its size was.
  capacity_ = static_cast<std::size_t>(info.size) + 2;
  data_ = std::make_unique_for_overwrite<char[]>(capacity_);
  size_ = 0;
  while (size_ < info.size) {
    std::size_t got = 0;
    const std::span<std::uint8_t> into(reinterpret_cast<std::uint8_t*>(data_.get()) + size_,
                                       info.size - size_);
    if (const IoStatus status = reader.ReadBytes(size_, into, got); status.Failed())
      return CannotRead(name, status);
    if (got == 0) return CannotReadToTheEnd(name);
    size_ += got;
  }
  return {};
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

bool SignatureLinesFinder::Comment(std::string_view text) {
  if (SignatureOfComment(text)) {
    // The reader stands after the line and its end: CR, CR LF or none.
    const std::uint64_t end = reader_.Position();
    std::array<std::uint8_t, 2> last{};
    std::size_t got = 0;
    std::uint64_t start = end - text.size() - 1;
    if (!reader_.ReadBytes(end - 2, last, got).Failed() && got == 2) {
      if (last[1] == '\r') start -= 1;
      if (last[0] == '\r' && last[1] == '\n') start -= 2;
    }
    lines_.push_back(LineReplacement::LeavingOut(start, end));
  }
  return ForwardingSink::Comment(text);
}

std::vector<LineReplacement> SignatureLinesFinder::LeftOut() {
  std::vector<LineReplacement> lines = lines_;
  // After a Ctrl-Z the records end, but check still reads a last line.
  if (const std::optional<std::uint64_t> last = SignatureLineAt(reader_);
      last && (lines.empty() || lines.back().position < *last)) {
    lines.push_back(LineReplacement::LeavingOut(*last, UINT64_MAX));
  }
  return lines;
}

void NoteSignatureDropped(TextOutput& errors, const std::string& patch) {
  (void)Complain(errors,
                 "note: the signature of " + patch + " does not carry over; sign the new patch",
                 KitStatus::Done);
}

}  // namespace hexmend::kit
