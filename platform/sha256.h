// SHA-256 of a stream of bytes, as sha256sum computes it, in constant memory,
// from the system's libcrypto. The library is loaded on first use only, so a
// program that hashes nothing neither maps it nor pays its start-up.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace hexmend {

using Sha256Sum = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False where libcrypto cannot be loaded or gives no SHA-256 context: then
  // nothing is hashed.
  bool Ready() const { return context_ != nullptr; }
  void Update(std::span<const std::uint8_t> bytes);
  // The sum of everything given; the hash takes no more bytes after.
  Sha256Sum Final();
  // Why libcrypto gives no hash, "cannot use libcrypto.so.3: ...", or empty.
  static std::string Problem();

 private:
  void* context_ = nullptr;
};

}  // namespace hexmend
