// Where a name finally leads: the directory of the file at the end of its
// chain of symbolic links, held open, and that file's name in it.
#pragma once

#include <string>

namespace hexmend {

// Opens the directory of the file that `name` leads to, following symbolic
// links in its last component; `base` is that file's name in the directory
// (empty for a name that ends in "/"). A directory that may not be read is
// opened as a path. Returns the descriptor, or -1 with errno set.
int OpenDirectoryOfFinalName(const std::string& name, std::string& base);

}  // namespace hexmend
