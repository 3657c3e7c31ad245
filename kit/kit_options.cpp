#include "kit/kit_options.h"

#include <getopt.h>

namespace hexmend::kit {
namespace {

constexpr OptionRow kOptionRows[] = {
    {Option::Output, "output", 'o', Takes::Value, "make reverse relocate seal sign import export",
     "  -o, --output FILE         write to FILE instead of standard output\n"},
    {Option::Description, "description", 'd', Takes::Value, "make import",
     "  -d, --description TEXT    the patch's one-line description (make, import)\n"},
    {Option::Target, "target", 't', Takes::Value, "make relocate import",
     "  -t, --target NAME         the target name the patch gives (make, relocate,\n"
     "                            import)\n"},
    {Option::From, "from", 0, Takes::Value, "relocate",
     "      --from ORIGINAL       relocate: the file PATCH was made for, as evidence\n"},
    {Option::From, "from", 0, Takes::Value, "export",
     "      --from ORIGINAL       export: the file PATCH is for, whose CRC32s UPS and\n"
     "                            BPS carry\n"},
    {Option::Format, "format", 0, Takes::Value, "export",
     "      --format FORMAT       export: ips, ips32, ups or bps\n"},
    {Option::Context, "context", 0, Takes::Value, "make import",
     "      --context BYTES       make, import: equal bytes each record carries on\n"
     "                            each side of its change (0)\n"},
    {Option::Context, "context", 0, Takes::Value, "relocate",
     "      --context BYTES       relocate: bytes around a record compared with\n"
     "                            ORIGINAL (32)\n"},
    {Option::MinMatch, "min-match", 0, Takes::Value, "relocate",
     "      --min-match BYTES     relocate: bytes that must agree at a place (8)\n"},
    {Option::Span, "span", 0, Takes::Value, "relocate",
     "      --span BYTES          relocate: the largest gap within a block of\n"
     "                            records (4096)\n"},
    {Option::Window, "window", 0, Takes::Value, "relocate",
     "      --window BYTES        relocate: how far a record may have moved\n"
     "                            (no limit)\n"},
    {Option::MaxPlaces, "max-places", 0, Takes::Value, "relocate",
     "      --max-places N        relocate: places a record may have before it is\n"
     "                            ambiguous (1000)\n"},
    {Option::Partial, "partial", 0, Takes::Nothing, "relocate",
     "      --partial             relocate: write the records that were placed,\n"
     "                            leaving out the refused ones\n"},
    {Option::Sums, "sums", 0, Takes::Nothing, "make import",
     "      --sums                make, import: seal the patch with both files' sums\n"},
    {Option::NoSums, "no-sums", 0, Takes::Nothing, "check",
     "      --no-sums             check: leave the sum lines untested\n"},
    {Option::Unified, "unified", 'U', Takes::Value, "show",
     "  -U, --unified ROWS        show: rows of context around a change (2)\n"},
    {Option::Stat, "stat", 0, Takes::Nothing, "show",
     "      --stat                show: a line a hunk, its range and counts\n"},
    {Option::Colour, "color", 0, Takes::OptionalValue, "show",
     "      --color[=WHEN]        show: colour always, never or auto (on a terminal)\n"},
    {Option::NoColour, "no-color", 0, Takes::Nothing, "show",
     "      --no-color            show: never colour\n"},
    {Option::Yes, "yes", 'y', Takes::Nothing, "apply",
     "  -y, --yes                 apply: apply without asking\n"},
    {Option::Key, "key", 'p', Takes::Value, "check sign keygen",
     "  -p, --key PUBKEY          the public key (check: signify's or minisign's)\n"},
    {Option::Sig, "sig", 'x', Takes::Value, "check sign",
     "  -x, --sig SIG             a detached signature of PATCH (check: signify's\n"
     "                            or minisign's; sign: signify's)\n"},
    {Option::SecretKey, "secret-key", 's', Takes::Value, "sign keygen",
     "  -s, --secret-key SECKEY   signify's secret key\n"},
    {Option::Comment, "comment", 'c', Takes::Value, "keygen",
     "  -c, --comment TEXT        keygen: the keys' untrusted comment (hexmend-kit)\n"},
    {Option::Help, "help", 'h', Takes::Nothing, "",
     "  -h, --help                show this help and exit\n"},
    {Option::Version, "version", 'V', Takes::Nothing, "",
     "  -V, --version             show the version and exit\n"},
};

// getopt_long's value for an option given by its long name.
constexpr int kLongValue = 256;

const OptionRow* RowOfName(std::string_view name) {
  for (const OptionRow& row : kOptionRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The row of what getopt_long answered: a letter, or a long option's value.
const OptionRow* RowOfAnswer(int answer) {
  for (const OptionRow& row : kOptionRows) {
    if (answer >= kLongValue ? kLongValue + static_cast<int>(row.option) == answer
                             : row.letter != 0 && row.letter == answer)
      return &row;
  }
  return nullptr;
}

bool RowTakenBy(const OptionRow& row, std::string_view command) {
  if (row.commands.empty() || command.empty()) return true;
  std::string_view rest = row.commands;
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    if (rest.substr(0, blank) == command) return true;
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  return false;
}

bool TakenBy(Option option, std::string_view command) {
  for (const OptionRow& row : kOptionRows) {
    if (row.option == option && RowTakenBy(row, command)) return true;
  }
  return false;
}

// getopt's two vectors, made from the table: the letters (a leading ':'
// makes a missing argument ':'; `stopAtOperand` ends the parse at the first
// operand, for the words before the command) and one long option a name.
class OptionVectors {
 public:
  explicit OptionVectors(bool stopAtOperand) {
    if (stopAtOperand) letters_ += '+';
    letters_ += ':';
    for (const OptionRow& row : kOptionRows) {
      if (row.letter != 0) {
        letters_ += row.letter;
        if (row.takes == Takes::Value) letters_ += ':';
        if (row.takes == Takes::OptionalValue) letters_ += "::";
      }
      if (RowOfName(row.name) != &row) continue;  // a second meaning of a name
      const int argument = row.takes == Takes::Nothing ? no_argument
                           : row.takes == Takes::Value ? required_argument
                                                       : optional_argument;
      longs_.push_back(
          {row.name.data(), argument, nullptr, kLongValue + static_cast<int>(row.option)});
    }
    longs_.push_back({nullptr, 0, nullptr, 0});
  }
  const char* Letters() const { return letters_.c_str(); }
  const option* Longs() const { return longs_.data(); }

 private:
  std::string letters_;
  std::vector<option> longs_;
};

// getopt_long works on a C argument vector that it may permute, and keeps its
// place in globals; each parse starts it afresh (optind 0 is glibc's reset).
class ArgumentVector {
 public:
  // Every string has to be in place before the first pointer is taken, since growing the vector
  // later would move the text away from under the pointers. A copy of the object would still point
  // into the original's strings, so it is to be used where it was made.
  ArgumentVector(std::string program, const std::vector<std::string>& arguments)
      : strings_{std::move(program)} {
    strings_.insert(strings_.end(), arguments.begin(), arguments.end());
    for (std::string& text : strings_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  int Count() const { return static_cast<int>(strings_.size()); }
  char** Data() { return pointers_.data(); }
  // Goes through the pointers, because getopt_long reorders those and leaves strings_ as it was.
  std::string At(int index) const { return pointers_[static_cast<std::size_t>(index)]; }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// An option getopt could not take, as the user typed it: the word read
// where it was a long option ("--target" of "--target=x"), else its letter.
std::string AsTyped(const ArgumentVector& argv, int letter) {
  const std::string word = argv.At(optind - 1);
  if (letter == 0 || (word.starts_with("--") && letter >= kLongValue))
    return word.substr(0, word.find('='));
  return std::string("-") + static_cast<char>(letter);
}

// getopt's answer for an option it could not take: one missing its value,
// a known long option given a value it does not take, or an unknown one.
UsageError Refusal(const ArgumentVector& argv, int answer) {
  if (answer == ':') return UsageError{"option '" + AsTyped(argv, optopt) + "' needs an argument"};
  const std::string word = argv.At(optind - 1);
  const std::string name = word.substr(0, word.find('='));
  if (word.starts_with("--") && name.size() < word.size() && RowOfName(name.substr(2)) != nullptr)
    return UsageError{"option '" + name + "' takes no argument"};
  return UsageError{"unknown option '" + AsTyped(argv, optopt) + "'"};
}

}  // namespace

std::span<const OptionRow> KitOptions() { return kOptionRows; }

std::variant<GivenOptions, UsageError> ParseCommandOptions(
    std::string_view command, const std::vector<std::string>& arguments) {
  // Before the command word only --help and --version are taken, whether
  // an option is typed by its letter or its name, and the parse stops at
  // the command word.
  const bool beforeCommand = command.empty();
  const OptionVectors vectors(beforeCommand);
  ArgumentVector argv(beforeCommand ? "hexmend-kit" : std::string(command), arguments);
  GivenOptions given;
  optind = 0;
  opterr = 0;
  for (;;) {
    int longIndex = -1;
    const int answer =
        ::getopt_long(argv.Count(), argv.Data(), vectors.Letters(), vectors.Longs(), &longIndex);
    if (answer == -1) break;
    const OptionRow* row = RowOfAnswer(answer == ':' ? optopt : answer);
    // Before the command, a known option is out of place whatever it lacks.
    if (row == nullptr || (answer == ':' && !beforeCommand)) return Refusal(argv, answer);
    if (beforeCommand && row->option != Option::Help && row->option != Option::Version)
      return UsageError{"options come after the command"};
    const std::string typed =
        longIndex >= 0 ? "--" + std::string(row->name) : std::string("-") + row->letter;
    if (!TakenBy(row->option, command))
      return UsageError{std::string(command) + " takes no option '" + typed + "'"};
    given.Set(row->option, optarg != nullptr ? optarg : "", typed);
  }
  for (int index = optind; index < argv.Count(); ++index) given.operands.push_back(argv.At(index));
  return given;
}

std::string OptionsHelp(std::string_view command) {
  std::string text;
  for (const OptionRow& row : kOptionRows) {
    if (RowTakenBy(row, command)) text += row.help;
  }
  return text;
}

std::optional<std::uint64_t> ParseCount(const std::string& text) {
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

}  // namespace hexmend::kit
