// What the kit needs to know of where its text goes and of the user's
// settings, to decide on colour and a progress line once, at its start.
#pragma once

#include <optional>
#include <string>

namespace hexmend {

bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();
// Whether standard output and standard error are the one terminal.
bool OutputsShareATerminal();
// The environment variable's value, or nothing where it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

}  // namespace hexmend
