// The process's arguments after the program's name.
#pragma once

#include <string>
#include <vector>

namespace hexmend {

class CommandLine {
 public:
  CommandLine(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
  }
  explicit CommandLine(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

  int ArgumentCount() const { return static_cast<int>(arguments_.size()); }
  // Arguments count from 1, kept whole.
  const std::string& Argument(int index) const {
    return arguments_[static_cast<std::size_t>(index - 1)];
  }

 private:
  std::vector<std::string> arguments_;
};

}  // namespace hexmend
