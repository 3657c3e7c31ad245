#include "kit/kit_options.h"

#include <getopt.h>

#include <cstdint>
#include <map>
#include <optional>

namespace hexmend::kit {
namespace {

// getopt_long works on a C argument vector that it may permute, and keeps its
// place in globals; each parse starts it afresh (optind 0 is glibc's reset).
class ArgumentVector {
 public:
  ArgumentVector(std::string program, const std::vector<std::string>& arguments)
      : strings_{std::move(program)} {
    strings_.insert(strings_.end(), arguments.begin(), arguments.end());
    for (std::string& text : strings_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  int Count() const { return static_cast<int>(strings_.size()); }
  char** Data() { return pointers_.data(); }
  std::string At(int index) const { return pointers_[static_cast<std::size_t>(index)]; }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Relocate's options, which have no letters.
enum RelocateOption : int {
  kFrom = 256,
  kContext,
  kMinMatch,
  kSpan,
  kWindow,
  kMaxPlaces,
  kPartial
};
// Options of one command each, which have no letters either.
enum CommandOption : int { kSums = 300, kNoSums, kColour, kNoColour, kStat };

struct Parsed {
  std::vector<std::string> operands;
  std::optional<std::string> output;
  std::optional<std::string> description;
  std::optional<std::string> target;
  std::map<int, std::string> relocate;  // by RelocateOption
  bool sums = false;
  bool noSums = false;
  std::optional<std::string> unified;
  std::optional<std::string> colour;  // "always" for a bare --color
  bool noColour = false;
  bool stat = false;
  bool help = false;
  bool version = false;
};

constexpr option kOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"description", required_argument, nullptr, 'd'},
    {"target", required_argument, nullptr, 't'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"from", required_argument, nullptr, kFrom},
    {"context", required_argument, nullptr, kContext},
    {"min-match", required_argument, nullptr, kMinMatch},
    {"span", required_argument, nullptr, kSpan},
    {"window", required_argument, nullptr, kWindow},
    {"max-places", required_argument, nullptr, kMaxPlaces},
    {"partial", no_argument, nullptr, kPartial},
    {"sums", no_argument, nullptr, kSums},
    {"no-sums", no_argument, nullptr, kNoSums},
    {"unified", required_argument, nullptr, 'U'},
    {"color", optional_argument, nullptr, kColour},
    {"no-color", no_argument, nullptr, kNoColour},
    {"stat", no_argument, nullptr, kStat},
    {nullptr, 0, nullptr, 0},
};

bool IsLongOption(const std::string& word) {
  for (const option& o : kOptions) {
    if (o.name != nullptr && word == std::string("--") + o.name) return true;
  }
  return false;
}

std::string LongNameOf(int value) {
  for (const option& o : kOptions) {
    if (o.name != nullptr && o.val == value) return std::string("--") + o.name;
  }
  return {};
}

// A count of bytes or places: decimal, or "0x" and hexadecimal digits.
std::optional<std::uint64_t> ParseNumber(const std::string& text) {
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    const std::uint64_t base = hex ? 16 : 10;
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// The option as the user wrote it, for a message. getopt gives the letter of
// an unknown short option, 0 for an unknown long one; an option missing its
// argument was the last word read.
std::string Written(ArgumentVector& argv, int letter, bool missingArgument) {
  const std::string word = argv.At(optind - 1);
  if (letter == 0 || (missingArgument && word.starts_with("--")))
    return word.substr(0, word.find('='));
  return std::string("-") + static_cast<char>(letter);
}

// Parses the options that `shortOptions` allows, anywhere among the operands.
std::variant<Parsed, UsageError> ParseOptions(const std::string& command,
                                              const std::vector<std::string>& arguments,
                                              const char* shortOptions) {
  ArgumentVector argv(command, arguments);
  Parsed parsed;
  optind = 0;
  opterr = 0;
  for (;;) {
    const int option = ::getopt_long(argv.Count(), argv.Data(), shortOptions, kOptions, nullptr);
    if (option == -1) break;
    switch (option) {
      case 'o': parsed.output = optarg; break;
      case 'd': parsed.description = optarg; break;
      case 't': parsed.target = optarg; break;
      case 'h': parsed.help = true; break;
      case 'V': parsed.version = true; break;
      case kFrom:
      case kContext:
      case kMinMatch:
      case kSpan:
      case kWindow:
      case kMaxPlaces: parsed.relocate[option] = optarg; break;
      case kPartial: parsed.relocate[option] = ""; break;
      case kSums: parsed.sums = true; break;
      case kNoSums: parsed.noSums = true; break;
      case 'U': parsed.unified = optarg; break;
      case kColour: parsed.colour = optarg != nullptr ? optarg : "always"; break;
      case kNoColour: parsed.noColour = true; break;
      case kStat: parsed.stat = true; break;
      case ':': return UsageError{"option '" + Written(argv, optopt, true) + "' needs an argument"};
      default: {
        // A known long option that takes nothing, given "=" and a value.
        const std::string word = argv.At(optind - 1);
        const std::string name = word.substr(0, word.find('='));
        if (word.starts_with("--") && name.size() < word.size() && IsLongOption(name))
          return UsageError{"option '" + name + "' takes no argument"};
        return UsageError{"unknown option '" + Written(argv, optopt, false) + "'"};
      }
    }
  }
  for (int index = optind; index < argv.Count(); ++index) parsed.operands.push_back(argv.At(index));
  return parsed;
}

std::optional<UsageError> RefuseForeignOptions(const std::string& command, const Parsed& parsed) {
  if (parsed.output && command == "check") return UsageError{"check takes no option '--output'"};
  if (parsed.sums && command != "make") return UsageError{command + " takes no option '--sums'"};
  if (parsed.noSums && command != "check")
    return UsageError{command + " takes no option '--no-sums'"};
  if (command != "show" && (parsed.colour || parsed.noColour)) {
    return UsageError{command + " takes no option '" + (parsed.colour ? "--color" : "--no-color") +
                      "'"};
  }
  if (command != "show" && parsed.unified) return UsageError{command + " takes no option '-U'"};
  if (command != "show" && parsed.stat) return UsageError{command + " takes no option '--stat'"};
  for (const auto& [option, value] : parsed.relocate) {
    // make takes --context too, as the bytes each record carries around it.
    if (command != "relocate" && !(command == "make" && option == kContext))
      return UsageError{command + " takes no option '" + LongNameOf(option) + "'"};
  }
  if (command == "make") return std::nullopt;
  if (parsed.description) return UsageError{command + " takes no option '--description'"};
  if (parsed.target && command != "relocate")
    return UsageError{command + " takes no option '--target'"};
  return std::nullopt;
}

// Relocate's counts, each a number, and where it must be, at least 1.
std::optional<UsageError> TakeRelocateNumbers(const Parsed& parsed, RelocateRequest& request) {
  const std::pair<int, std::uint64_t*> numbers[] = {
      {kContext, &request.context}, {kMinMatch, &request.minMatch},   {kSpan, &request.span},
      {kWindow, &request.window},   {kMaxPlaces, &request.maxPlaces},
  };
  for (const auto& [option, field] : numbers) {
    const auto given = parsed.relocate.find(option);
    if (given == parsed.relocate.end()) continue;
    const std::optional<std::uint64_t> value = ParseNumber(given->second);
    if (!value)
      return UsageError{LongNameOf(option) + " takes a number, not '" + given->second + "'"};
    if (*value == 0 && (option == kMinMatch || option == kMaxPlaces))
      return UsageError{LongNameOf(option) + " must be at least 1"};
    *field = *value;
    request.windowGiven = request.windowGiven || option == kWindow;
  }
  return std::nullopt;
}

std::optional<UsageError> CheckOperandCount(const std::string& command, const Parsed& parsed,
                                            std::size_t least, std::size_t most,
                                            const char* operands) {
  if (parsed.operands.size() < least) return UsageError{command + " needs " + operands};
  if (parsed.operands.size() > most)
    return UsageError{"unexpected argument '" + parsed.operands[most] + "'"};
  return std::nullopt;
}

KitInvocation BindMake(const Parsed& parsed) {
  if (auto error = CheckOperandCount("make", parsed, 2, 2, "ORIGINAL and MODIFIED")) return *error;
  MakeCommand make;
  make.request.original = parsed.operands[0];
  make.request.modified = parsed.operands[1];
  make.request.description = parsed.description;
  make.request.target = parsed.target;
  make.request.sums = parsed.sums;
  if (const auto context = parsed.relocate.find(kContext); context != parsed.relocate.end()) {
    const std::optional<std::uint64_t> bytes = ParseNumber(context->second);
    if (!bytes) return UsageError{"--context takes a number, not '" + context->second + "'"};
    make.request.context = *bytes;
  }
  make.output = parsed.output.value_or("");
  return make;
}

KitInvocation BindCheck(const Parsed& parsed) {
  if (auto error = CheckOperandCount("check", parsed, 1, 2, "PATCH")) return *error;
  CheckCommand check;
  check.request.patch = parsed.operands[0];
  if (parsed.operands.size() == 2) check.request.target = parsed.operands[1];
  check.request.noSums = parsed.noSums;
  return check;
}

KitInvocation BindReverse(const Parsed& parsed) {
  if (auto error = CheckOperandCount("reverse", parsed, 1, 1, "PATCH")) return *error;
  ReverseCommand reverse;
  reverse.request.patch = parsed.operands[0];
  reverse.output = parsed.output.value_or("");
  return reverse;
}

KitInvocation BindRelocate(const Parsed& parsed) {
  if (auto error = CheckOperandCount("relocate", parsed, 2, 2, "PATCH and TARGET")) return *error;
  RelocateCommand relocate;
  relocate.request.patch = parsed.operands[0];
  relocate.request.target = parsed.operands[1];
  if (const auto from = parsed.relocate.find(kFrom); from != parsed.relocate.end())
    relocate.request.original = from->second;
  relocate.request.name = parsed.target;
  relocate.request.partial = parsed.relocate.contains(kPartial);
  if (auto error = TakeRelocateNumbers(parsed, relocate.request)) return *error;
  relocate.output = parsed.output.value_or("");
  return relocate;
}

KitInvocation BindShow(const Parsed& parsed) {
  if (auto error = CheckOperandCount("show", parsed, 1, 2, "PATCH")) return *error;
  ShowCommand show;
  show.request.patch = parsed.operands[0];
  if (parsed.operands.size() == 2) show.request.target = parsed.operands[1];
  if (parsed.unified) {
    const std::optional<std::uint64_t> rows = ParseNumber(*parsed.unified);
    if (!rows) return UsageError{"-U takes a number of rows, not '" + *parsed.unified + "'"};
    show.request.context = *rows;
  }
  if (parsed.colour) {
    if (*parsed.colour == "always") {
      show.colour = ColourWhen::Always;
    } else if (*parsed.colour == "never") {
      show.colour = ColourWhen::Never;
    } else if (*parsed.colour != "auto") {
      return UsageError{"--color takes always, never or auto, not '" + *parsed.colour + "'"};
    }
  }
  if (parsed.noColour) show.colour = ColourWhen::Never;
  show.request.stat = parsed.stat;
  return show;
}

KitInvocation BindSeal(const Parsed& parsed) {
  if (auto error = CheckOperandCount("seal", parsed, 2, 2, "PATCH and ORIGINAL")) return *error;
  SealCommand seal;
  seal.request.patch = parsed.operands[0];
  seal.request.original = parsed.operands[1];
  seal.output = parsed.output.value_or("");
  return seal;
}

// A row a command: its word, its short options (a leading ':' makes a
// missing argument ':'; a long option it does not take is refused after the
// parse), its help, and the binder of its request from the parse. A new
// command is a row here and its run in kit_run.cpp.
struct CommandRow {
  std::string_view name;
  const char* shortOptions;
  std::string_view usage;  // after "hexmend-kit "
  std::string_view does;   // indented lines, each with its line end
  KitInvocation (*bind)(const Parsed&);
};

constexpr CommandRow kCommands[] = {
    {"make", "+:o:d:t:hV", "make ORIGINAL MODIFIED [-o PATCH] [-d TEXT] [-t NAME] [--sums]",
     "      Write the patch that turns ORIGINAL into MODIFIED (files of one size).\n", BindMake},
    {"check", "+:hV", "check PATCH [TARGET] [--no-sums]",
     "      Report how each record would apply, without writing anything.\n", BindCheck},
    {"reverse", "+:o:hV", "reverse PATCH [-o UNDO]", "      Write the patch that undoes PATCH.\n",
     BindReverse},
    {"relocate", "+:o:t:hV",
     "relocate PATCH TARGET [--from ORIGINAL] [-o OUT] [-t NAME] [--partial]",
     "      Find each record again in TARGET, another version of the file, and\n"
     "      write the patch with the moved records' offsets.\n",
     BindRelocate},
    {"show", "+:U:hV", "show PATCH [TARGET] [-U ROWS] [--stat] [--color[=WHEN] | --no-color]",
     "      Show the rows the patch changes, before and after, in hexadecimal.\n", BindShow},
    {"seal", "+:o:hV", "seal PATCH ORIGINAL [-o OUT]",
     "      Write PATCH with the sums of ORIGINAL before and after and its count of\n"
     "      records, after proving that it applies to ORIGINAL.\n",
     BindSeal},
};

const CommandRow* RowOf(std::string_view word) {
  for (const CommandRow& row : kCommands) {
    if (row.name == word) return &row;
  }
  return nullptr;
}

}  // namespace

KitInvocation ParseKitArguments(const std::vector<std::string>& arguments) {
  // The options before the command word: only --help and --version.
  auto global = ParseOptions("hexmend-kit", arguments, "+:hV");
  if (auto* error = std::get_if<UsageError>(&global)) return *error;
  Parsed& before = std::get<Parsed>(global);
  if (before.help) return ShowHelp{};
  if (before.version) return ShowVersion{};
  if (before.output || before.description || before.target)
    return UsageError{"options come after the command"};
  if (before.operands.empty()) return UsageError{"missing command"};
  const std::string command = before.operands.front();
  const CommandRow* row = RowOf(command);
  if (row == nullptr) return UsageError{"unknown command '" + command + "'"};

  const std::vector<std::string> rest(before.operands.begin() + 1, before.operands.end());
  // Options may stand among the operands, so the command's own parse permutes.
  auto own = ParseOptions(command, rest, row->shortOptions + 1);
  if (auto* error = std::get_if<UsageError>(&own)) return *error;
  const Parsed& parsed = std::get<Parsed>(own);
  if (parsed.help) return ShowHelp{command};
  if (parsed.version) return ShowVersion{};
  if (auto error = RefuseForeignOptions(command, parsed)) return *error;
  return row->bind(parsed);
}

std::string KitVersion() { return HEXMEND_VERSION; }

namespace {

// An option's lines of the help, and the commands that take it (empty: all).
struct OptionHelp {
  std::string_view text;
  std::string_view commands;
};

constexpr OptionHelp kOptionHelp[] = {
    {"  -o, --output FILE         write to FILE instead of standard output\n",
     "make reverse relocate seal"},
    {"  -d, --description TEXT    the patch's one-line description (make)\n", "make"},
    {"  -t, --target NAME         the target name the patch gives (make, relocate)\n",
     "make relocate"},
    {"      --from ORIGINAL       relocate: the file PATCH was made for, as evidence\n",
     "relocate"},
    {"      --context BYTES       make: equal bytes each record carries on each\n"
     "                            side of its change (0)\n",
     "make"},
    {"      --context BYTES       relocate: bytes around a record compared with\n"
     "                            ORIGINAL (32)\n",
     "relocate"},
    {"      --min-match BYTES     relocate: bytes that must agree at a place (8)\n", "relocate"},
    {"      --span BYTES          relocate: the largest gap within a block of\n"
     "                            records (4096)\n",
     "relocate"},
    {"      --window BYTES        relocate: how far a record may have moved\n"
     "                            (no limit)\n",
     "relocate"},
    {"      --max-places N        relocate: places a record may have before it is\n"
     "                            ambiguous (1000)\n",
     "relocate"},
    {"      --partial             relocate: write the records that were placed,\n"
     "                            leaving out the refused ones\n",
     "relocate"},
    {"      --sums                make: seal the patch with both files' sums\n", "make"},
    {"      --no-sums             check: leave the sum lines untested\n", "check"},
    {"  -U, --unified ROWS        show: rows of context around a change (2)\n", "show"},
    {"      --stat                show: a line a hunk, its range and counts\n", "show"},
    {"      --color[=WHEN]        show: colour always, never or auto (on a terminal)\n", "show"},
    {"      --no-color            show: never colour\n", "show"},
    {"  -h, --help                show this help and exit\n", ""},
    {"  -V, --version             show the version and exit\n", ""},
};

bool TakesOption(const OptionHelp& option, std::string_view command) {
  if (option.commands.empty() || command.empty()) return true;
  std::string_view rest = option.commands;
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    if (rest.substr(0, blank) == command) return true;
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  return false;
}

}  // namespace

std::string KitHelpText(std::string_view command) {
  std::string text;
  if (command.empty()) {
    text =
        "Usage: hexmend-kit COMMAND [ARGUMENTS]\n"
        "Makes, checks, reverses, relocates, seals and shows hexmend patch files.\n\n";
    for (const CommandRow& row : kCommands)
      text += "  hexmend-kit " + std::string(row.usage) + "\n" + std::string(row.does);
  } else if (const CommandRow* row = RowOf(command)) {
    text = "Usage: hexmend-kit " + std::string(row->usage) + "\n" + std::string(row->does);
  }
  text += "\n";
  for (const OptionHelp& option : kOptionHelp) {
    if (TakesOption(option, command)) text += option.text;
  }
  return text;
}

}  // namespace hexmend::kit
