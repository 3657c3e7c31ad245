// Reads a BPS patch's actions, writing the target in order onto a view of
// the source: the source's bytes left where they stand, bytes from the
// patch, and copies from the source or from the target already written,
// which the view gives back.
#pragma once

#include <cstdint>
#include <string>

#include "kit/foreign/patch_bytes.h"
#include "kit/store/target_view.h"
#include "platform/file_system.h"

namespace hexmend::kit {

struct BpsSizes {
  std::uint64_t source = 0;
  std::uint64_t target = 0;
};

// The sizes after the mark, where `patch` stands, and the metadata skipped;
// the damage without the patch's name, or empty.
std::string ReadBpsHead(PatchBytes& patch, BpsSizes& sizes);

struct BpsSource {
  FileSystem& files;
  FileId file;
  std::uint64_t size;
  IoStatus failure;  // a read of it failed
};

// The actions, onto `result` of `size` bytes; the damage, or empty.
std::string ReadBpsActions(PatchBytes& patch, BpsSource& source, TargetView& result,
                           std::uint64_t size);

}  // namespace hexmend::kit
