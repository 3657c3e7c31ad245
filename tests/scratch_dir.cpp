#include "tests/scratch_dir.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace hexmend::testing {

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/hexmend-test-XXXXXX";
  // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Unprivileged children in the tests must be able to enter it.
  ::chmod(path_.c_str(), 0777);
}

ScratchDir::~ScratchDir() {
  // A destructor must not throw, so errors during the clean-up are dropped.
  std::error_code ignored;
  // Restore write access first, or a directory a test made read-only stays.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored)) {
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      ::chmod(entry.path().c_str(), 0777);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A path that cannot be examined gives 0, the same as a file without any permission bits.
unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string CountingBytes(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i & 0xFF);
  return bytes;
}

namespace {

void BecomeNobodyWithGroups(std::size_t count, const gid_t* groups) {
  if (::geteuid() != 0) return;  // already unprivileged
  const passwd* nobody = ::getpwnam("nobody");
  // The order matters: groups and group ID go first, because after setuid the process may no
  // longer change them.
  if (nobody == nullptr || ::setgroups(count, groups) != 0 || ::setgid(nobody->pw_gid) != 0 ||
      ::setuid(nobody->pw_uid) != 0) {
    ::_exit(77);
  }
}

}  // namespace

void BecomeNobody() { BecomeNobodyWithGroups(0, nullptr); }

void BecomeNobodyInGroup(unsigned group) {
  const gid_t groups[] = {static_cast<gid_t>(group)};
  BecomeNobodyWithGroups(1, groups);
}

}  // namespace hexmend::testing
