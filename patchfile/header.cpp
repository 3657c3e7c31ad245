/*
 * Reads the four header lines through a LineReader, which must stand at the start of the patch,
 * with one function a line. An empty result means success. ReadPatchHeader runs the steps in
 * order, and the first fault stops the later reads.
 */
#include "patchfile/header.h"

namespace hexmend {

std::string_view ReadSignature(LineReader& reader, ShortText* text) {
  ShortText line;
  if (reader.ReadLine(line).Failed()) return kInvalidPatch;
  if (text != nullptr) *text = line;
  return HasSignature(line) ? std::string_view() : kInvalidPatch;
}

std::string_view ReadDescription(LineReader& reader, ShortText& description) {
  return reader.ReadLine(description).Failed() ? kUnreadableHeader : std::string_view();
}

std::string_view ReadTargetName(LineReader& reader, std::string& target) {
  ShortText line;
  if (reader.ReadLine(line).Failed()) return kUnreadableHeader;
  target = line.View();
  return {};
}

std::string_view ReadExpectedSize(LineReader& reader, LongDecimal& size, ShortText* text) {
  ShortText line;
  if (reader.ReadLine(line).Failed()) return kUnreadableHeader;
  if (text != nullptr) *text = line;
  // A bad size is not a fault here; it shows only in size.ok.
  size = ParseLongDecimal(line);
  return {};
}

std::string_view ReadPatchHeader(LineReader& reader, PatchHeader& header) {
  ShortText description;
  LongDecimal size;
  std::string_view fault = ReadSignature(reader);
  if (fault.empty()) fault = ReadDescription(reader, description);
  // Taken before the line is read, so it marks the line's start; after an earlier fault it is set
  // all the same.
  header.targetLineAt = reader.Position();
  if (fault.empty()) fault = ReadTargetName(reader, header.target);
  header.sizeLineAt = reader.Position();
  if (fault.empty()) fault = ReadExpectedSize(reader, size);
  if (!fault.empty()) return fault;
  header.description = description.View();
  header.size = size.value;
  header.sizeIsValid = size.ok;
  return {};
}

}  // namespace hexmend
