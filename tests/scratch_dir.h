// A fresh directory under the system's temporary directory, removed with
// everything in it when the test ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hexmend::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
unsigned ModeOf(const std::string& path);
// The bytes 0, 1, 2, ... of the given length, wrapping at 256.
std::string CountingBytes(std::size_t length);
// The names in the directory, sorted.
std::vector<std::string> NamesIn(const std::string& directory);

// Drops root to the unprivileged user "nobody" (exits the child with 77 if it
// cannot); an unprivileged user stays as it is.
void BecomeNobody();
// The same, with `group` as the one supplementary group.
void BecomeNobodyInGroup(unsigned group);

}  // namespace hexmend::testing
