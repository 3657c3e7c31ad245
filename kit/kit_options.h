// The kit's command line: a command word, then its operands and options, in
// the manner of the Unix tools it stands beside. One table holds every
// option: getopt's vectors, each command's help and the refusal of an option
// a command does not take come from it; the bash completion is tested to
// offer what each command's help lists.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hexmend::kit {

// The options of the kit's commands. One option may have a row for each
// meaning it has, the commands of each row apart.
enum class Option {
  Output,
  Description,
  Target,
  From,
  Format,
  Context,
  MinMatch,
  Span,
  Window,
  MaxPlaces,
  Partial,
  Sums,
  NoSums,
  Unified,
  Colour,
  NoColour,
  Stat,
  Yes,
  Key,
  Sig,
  SecretKey,
  Comment,
  Help,
  Version,
};

enum class Takes { Nothing, Value, OptionalValue };

// A row of the option table: its long name, its letter (0: none), what it
// takes, the commands that take it (blank-separated; empty: every command),
// and its lines of the help, each with its line end.
struct OptionRow {
  Option option;
  std::string_view name;
  char letter;
  Takes takes;
  std::string_view commands;
  std::string_view help;
};

std::span<const OptionRow> KitOptions();

// What the user gave after the command word: the operands in order, and
// each option given with its value ("" for one that takes none) and as it
// was typed ("-U" or "--unified"). A later value replaces an earlier one.
class GivenOptions {
 public:
  std::vector<std::string> operands;

  bool Has(Option option) const { return values_.contains(option); }
  std::optional<std::string> Value(Option option) const {
    const auto found = values_.find(option);
    if (found == values_.end()) return std::nullopt;
    return found->second.value;
  }
  // How the option was typed, for a complaint about its value.
  std::string Typed(Option option) const {
    const auto found = values_.find(option);
    return found == values_.end() ? std::string() : found->second.typed;
  }
  void Set(Option option, std::string value, std::string typed) {
    values_[option] = {std::move(value), std::move(typed)};
  }

 private:
  struct Given {
    std::string value;
    std::string typed;
  };
  std::map<Option, Given> values_;
};

// The command line is wrong; `message` says how, without the program's name.
struct UsageError {
  std::string message;
};

// Reads the arguments after the command word, options anywhere among the
// operands; an option `command` does not take is refused as it was typed.
std::variant<GivenOptions, UsageError> ParseCommandOptions(
    std::string_view command, const std::vector<std::string>& arguments);

// The help's lines of the options `command` takes (empty: every option).
std::string OptionsHelp(std::string_view command);

// A count of bytes, places or rows: decimal, or "0x" and hexadecimal digits.
std::optional<std::uint64_t> ParseCount(const std::string& text);

}  // namespace hexmend::kit
