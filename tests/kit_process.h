// Runs the built hexmend-kit as a user would, in a scratch directory, and
// keeps its exit status and what it wrote.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/scratch_dir.h"

namespace hexmend::testing {

struct KitResult {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

// Runs the kit in the directory, standard input from `input` (or empty),
// after `setup` has run in the child (to point standard output elsewhere or
// drop privileges).
KitResult RunKit(const ScratchDir& dir, const std::vector<std::string>& arguments,
                 const std::function<void()>& setup = {}, const std::string& input = {});

}  // namespace hexmend::testing
