#include "kit/kit_words.h"

#include "patchfile/writer.h"
#include "platform/sha256.h"

namespace hexmend::kit {

std::string CannotReadToTheEnd(const std::string& patch) {
  return patch + ": cannot be read to the end";
}

std::string RecordsProblem(const std::string& patch, const RecordsOutcome& read) {
  if (read.end == RecordsEnd::ReadError) return CannotReadToTheEnd(patch);
  if (read.end == RecordsEnd::Fault)
    return patch + ": line " + std::to_string(read.line) + ": " + std::string(read.fault);
  return {};
}

std::string CannotRead(const std::string& name, IoStatus status) {
  // A sum that libcrypto cannot give is the library's failure, not the file's.
  if (status == StatusFromErrno(ELIBACC) && !Sha256::Problem().empty()) return Sha256::Problem();
  return "cannot read " + name + ": " + MessageOf(status);
}

std::string ScratchFailed(IoStatus status) {
  return "cannot make a scratch copy: " + MessageOf(status);
}

std::string NotTheFileOf(const std::string& original, const std::string& patch) {
  return original + " is not the file " + patch + " was made for: ";
}

std::string RecordPlace(int line, std::uint32_t offset) {
  return "line " + std::to_string(line) + ": offset " + HexNumber(offset) + ": ";
}

}  // namespace hexmend::kit
