// SHA-256 of a stream of bytes, as sha256sum computes it, in constant memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "patchfile/sum_lines.h"

namespace hexmend::kit {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  // The sum of everything given; the hash takes no more bytes after.
  Sha256Sum Final();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace hexmend::kit
