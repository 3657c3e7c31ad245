#include "platform/final_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/posix_calls.h"

namespace hexmend {
namespace {

using posix::CloseQuietly;
using posix::OpenAtRetrying;
using posix::Retrying;
using posix::StatAt;

// Splits "a/b/c" into "a/b" and "c"; a name without a slash lies in ".".
void SplitPath(const std::string& path, std::string& directory, std::string& base) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    directory = ".";
    base = path;
    return;
  }
  directory = slash == 0 ? "/" : path.substr(0, slash);
  base = path.substr(slash + 1);
}

// Opens a directory to look names up in, or, where it may not be read, as a
// path: names in it still work, but it cannot be flushed.
int OpenDirectoryAt(int from, const std::string& path) {
  const int fd = OpenAtRetrying(from, path, O_RDONLY | O_DIRECTORY);
  if (fd >= 0 || errno != EACCES) return fd;
  return OpenAtRetrying(from, path, O_PATH | O_DIRECTORY);
}

// The text of the link, or false where it cannot be read whole.
bool ReadLinkAt(int directory, const std::string& name, std::string& text) {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t n =
      Retrying([&] { return ::readlinkat(directory, name.c_str(), buffer.data(), buffer.size()); });
  if (n < 0 || static_cast<std::size_t>(n) == buffer.size()) return false;
  text.assign(buffer.data(), static_cast<std::size_t>(n));
  return true;
}

}  // namespace

int OpenDirectoryOfFinalName(const std::string& name, std::string& base) {
  // As the kernel does, a chain of links longer than this is a loop.
  constexpr int kMaxLinks = 40;
  std::string path = name;
  int current = AT_FDCWD;
  for (int links = 0; links <= kMaxLinks; ++links) {
    std::string directoryPart;
    SplitPath(path, directoryPart, base);
    const int opened = OpenDirectoryAt(current, directoryPart);
    if (current != AT_FDCWD) CloseQuietly(current);
    if (opened < 0) return -1;
    current = opened;
    struct stat st;
    std::string link;
    if (base.empty() || StatAt(current, base, st) != 0 || !S_ISLNK(st.st_mode) ||
        !ReadLinkAt(current, base, link)) {
      return current;
    }
    // A relative link is read from the directory that holds it.
    path = link;
  }
  CloseQuietly(current);
  errno = ELOOP;
  return -1;
}

}  // namespace hexmend
