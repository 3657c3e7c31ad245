// Reads a BPS patch's actions, writing the target in order onto a view of
// the source: the source's bytes left where they stand, bytes from the
// patch, and copies from the source or from the target already written,
// which the view gives back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

// The actions of a patch that only reads, from the source where its bytes
// stand and from the patch, as the runs of bytes from the patch one by one,
// in order, within the target's `size` bytes; `patch` stands after the head.
class BpsReads {
 public:
  BpsReads(PatchBytes& patch, std::uint64_t size);

  // The next run's offset and bytes, valid until the next call; false at the
  // end of the actions, at a copy, which Copies() tells, or where the patch
  // is damaged, which Damage() says.
  bool Next(std::uint64_t& offset, std::span<const std::uint8_t>& bytes);
  bool Copies() const { return copies_; }
  const std::string& Damage() const { return damage_; }

 private:
  bool Stop(std::string damage);

  PatchBytes& patch_;
  const std::uint64_t size_;
  std::vector<std::uint8_t> chunk_;
  std::uint64_t output_ = 0;
  std::uint64_t left_ = 0;  // of the bytes a read from the patch takes
  bool copies_ = false;
  std::string damage_;
};

// The actions, onto `result` of `size` bytes; the damage, or empty.
std::string ReadBpsActions(PatchBytes& patch, BpsSource& source, TargetView& result,
                           std::uint64_t size);

}  // namespace hexmend::kit
