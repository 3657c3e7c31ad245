/*
 * Turns the arguments of hexmend-kit into a Job to run, a request for help or the version, or a
 * UsageError. The arguments are parsed twice: once to find the command word, then what follows it
 * with that command's own options. The command's row in kCommandRows gives the operand limits and
 * a bind function, which copies operands and options into a request and wraps it in the job's
 * `run`. Binding only checks and copies; the command itself is called when `run` is. The help text
 * is built from the same table.
 */
#include "kit/kit_commands.h"

#include <algorithm>
#include <iterator>

#include "kit/commands/apply_patch.h"
#include "kit/commands/check_patch.h"
#include "kit/commands/export_patch.h"
#include "kit/commands/import_patch.h"
#include "kit/commands/keygen.h"
#include "kit/commands/make_patch.h"
#include "kit/commands/relocate_patch.h"
#include "kit/commands/reverse_patch.h"
#include "kit/commands/seal_patch.h"
#include "kit/commands/show_patch.h"
#include "kit/commands/sign_patch.h"
#include "platform/terminal_info.h"

namespace hexmend::kit {
namespace {

// Gives nullopt for an optional operand that was left out, such as the TARGET of check, apply and
// show. Operands a command must have are indexed directly instead, which relies on
// ParseKitArguments calling CheckOperandCount before it binds.
std::optional<std::string> OperandAt(const GivenOptions& given, std::size_t index) {
  if (index >= given.operands.size()) return std::nullopt;
  return given.operands[index];
}

// A count an option gives, where it must be, at least `least`.
std::optional<UsageError> TakeCount(const GivenOptions& given, Option option, std::uint64_t& field,
                                    std::uint64_t least = 0) {
  // An option not given is no error: `field` keeps the default its request was built with.
  const std::optional<std::string> text = given.Value(option);
  if (!text) return std::nullopt;
  const std::optional<std::uint64_t> value = ParseCount(*text);
  if (!value) return UsageError{given.Typed(option) + " takes a number, not '" + *text + "'"};
  // With a `least` of 1, as for MinMatch and MaxPlaces, a typed 0 is refused here; with the
  // default of 0 this test cannot fail.
  if (*value < least)
    return UsageError{given.Typed(option) + " must be at least " + std::to_string(least)};
  field = *value;
  return std::nullopt;
}

// make and import: two files read, and the options of the patch written.
template <typename Request, typename Run>
std::variant<Job, UsageError> PatchOfTwoFiles(const GivenOptions& given, Request request, Run run) {
  // Request is a MakeRequest or an ImportRequest; the template asks only that both have these
  // fields under the same names. It arrives as a copy that already holds the two file names, and
  // has to be complete before the closure below copies it again.
  request.description = given.Value(Option::Description);
  request.target = given.Value(Option::Target);
  request.sums = given.Has(Option::Sums);
  if (auto error = TakeCount(given, Option::Context, request.context)) return *error;
  Job job;
  // An empty name stands for standard output, as "-" does; BindExport tests for both.
  job.output = given.Value(Option::Output).value_or("");
  job.data = {given.operands[0], given.operands[1]};
  // Captured by value, because the job is run after this function has returned and the parsed
  // options are gone.
  job.run = [request, run](const CommandIo& io) {
    return CommandResult{run(request, io.files, io.out, io.errors, io.progress)};
  };
  return job;
}

std::variant<Job, UsageError> BindMake(const GivenOptions& given) {
  MakeRequest request;
  request.original = given.operands[0];
  request.modified = given.operands[1];
  return PatchOfTwoFiles(given, request, MakePatch);
}

std::variant<Job, UsageError> BindCheck(const GivenOptions& given) {
  CheckRequest request;
  request.patch = given.operands[0];
  request.target = OperandAt(given, 1);
  request.noSums = given.Has(Option::NoSums);
  request.signature = {given.Value(Option::Key), given.Value(Option::Sig)};
  // A key alone is enough, since a signature can stand in the patch itself, but a signature given
  // separately cannot be proved without a key.
  if (request.signature.signature && !request.signature.key)
    return UsageError{"--sig needs --key PUBKEY"};
  Job job;
  job.run = [request](const CommandIo& io) {
    return CommandResult{CheckPatch(request, io.files, io.out, io.errors, io.progress)};
  };
  return job;
}

std::variant<Job, UsageError> BindApply(const GivenOptions& given) {
  ApplyPatchRequest request;
  request.patch = given.operands[0];
  request.target = OperandAt(given, 1);
  request.yes = given.Has(Option::Yes);
  Job job;
  // Without --yes the user is asked on the terminal, and this flag is set for that case alone.
  job.writeThrough = !request.yes;
  job.run = [request](const CommandIo& io) {
    const KitStatus status = ApplyPatch(request, io.files, io.out, io.errors);
    // The last value is true only for Done, so a refused or failed apply is told apart from a
    // finished one.
    return CommandResult{status, false, status == KitStatus::Done};
  };
  return job;
}

std::variant<Job, UsageError> BindReverse(const GivenOptions& given) {
  ReverseRequest request;
  request.patch = given.operands[0];
  Job job;
  job.output = given.Value(Option::Output).value_or("");
  job.patch = request.patch;
  job.run = [request](const CommandIo& io) {
    return CommandResult{ReversePatch(request, io.files, io.out, io.errors)};
  };
  return job;
}

std::variant<Job, UsageError> BindRelocate(const GivenOptions& given) {
  RelocateRequest request;
  request.patch = given.operands[0];
  request.target = given.operands[1];
  request.original = given.Value(Option::From);
  // -t fills `name` here because `target` already holds the TARGET operand, the file searched. For
  // make and import the same option fills `target`.
  request.name = given.Value(Option::Target);
  request.partial = given.Has(Option::Partial);
  request.windowGiven = given.Has(Option::Window);
  // The pointers lead into the local `request`, so the loop below has to finish before job.run
  // copies it; a count stored later would not reach the command.
  const std::pair<Option, std::uint64_t*> counts[] = {
      {Option::Context, &request.context},     {Option::MinMatch, &request.minMatch},
      {Option::Span, &request.span},           {Option::Window, &request.window},
      {Option::MaxPlaces, &request.maxPlaces},
  };
  for (const auto& [option, field] : counts) {
    // Context, span and window may be 0. Since windowGiven is kept apart, a window typed with the
    // default's own value can still be told from one not given.
    const bool positive = option == Option::MinMatch || option == Option::MaxPlaces;
    if (auto error = TakeCount(given, option, *field, positive ? 1 : 0)) return *error;
  }
  Job job;
  job.output = given.Value(Option::Output).value_or("");
  job.data = {request.target};
  if (request.original) job.data.push_back(*request.original);
  job.patch = request.patch;
  // A partial patch written over PATCH would lose the refused records.
  if (request.partial)
    job.patchKept = "--partial leaves records out, so it cannot write over " + request.patch;
  job.run = [request](const CommandIo& io) {
    const RelocateOutcome outcome =
        RelocatePatch(request, io.files, io.out, io.errors, io.progress);
    // `wrote` goes along with the status, so the caller need not work out from the status whether
    // a patch was written.
    return CommandResult{outcome.status, outcome.wrote};
  };
  return job;
}

// Colour where asked, or by default on a terminal where the user has not
// turned it off (NO_COLOR set and not empty, or a dumb terminal).
bool ColourWanted(const std::optional<std::string>& when) {
  // "always" and "never" settle it without a look at the terminal; "auto", or no option at all,
  // goes on to the tests below.
  if (when && *when != "auto") return *when == "always";
  const std::optional<std::string> noColour = EnvironmentValue("NO_COLOR");
  // An empty NO_COLOR counts as unset, and a missing TERM becomes an empty string, which is not
  // "dumb". On a terminal with neither variable set, colour is therefore on.
  return StandardOutputIsTerminal() && (!noColour || noColour->empty()) &&
         EnvironmentValue("TERM").value_or("") != "dumb";
}

std::variant<Job, UsageError> BindShow(const GivenOptions& given) {
  ShowRequest request;
  request.patch = given.operands[0];
  request.target = OperandAt(given, 1);
  // Parsed here and not by TakeCount because the message speaks of rows. 0 is accepted, and
  // without the option request.context keeps its default.
  if (const std::optional<std::string> rows = given.Value(Option::Unified)) {
    const std::optional<std::uint64_t> count = ParseCount(*rows);
    if (!count) {
      return UsageError{given.Typed(Option::Unified) + " takes a number of rows, not '" + *rows +
                        "'"};
    }
    request.context = *count;
  }
  // A bare --color is "always"; --no-color wins over any --color.
  std::optional<std::string> colour = given.Value(Option::Colour);
  if (colour && colour->empty()) colour = "always";
  // Checked before --no-color takes over, so --color=blue is an error even beside --no-color.
  if (colour && *colour != "always" && *colour != "never" && *colour != "auto")
    return UsageError{"--color takes always, never or auto, not '" + *colour + "'"};
  if (given.Has(Option::NoColour)) colour = "never";
  request.stat = given.Has(Option::Stat);
  Job job;
  // Whether to use colour is settled when the job runs, so parsing looks at neither the terminal
  // nor the environment. The captured request is const inside the closure, hence the copy that
  // takes the answer.
  job.run = [request, colour](const CommandIo& io) {
    ShowRequest shown = request;
    shown.colour = ColourWanted(colour);
    return CommandResult{ShowPatch(shown, io.files, io.out, io.errors)};
  };
  return job;
}

std::variant<Job, UsageError> BindSeal(const GivenOptions& given) {
  SealRequest request;
  request.patch = given.operands[0];
  request.original = given.operands[1];
  Job job;
  job.output = given.Value(Option::Output).value_or("");
  job.data = {request.original};
  // PATCH goes in `patch` and not in `data` with the other input, because it is the file a command
  // may write over; relocate forbids that through patchKept when --partial is given.
  job.patch = request.patch;
  job.run = [request](const CommandIo& io) {
    return CommandResult{SealPatch(request, io.files, io.out, io.errors, io.progress)};
  };
  return job;
}

// No description is made up here when -d is missing: ImportPatch then gives its own, "Imported
// from" and the name of the foreign file.
std::variant<Job, UsageError> BindImport(const GivenOptions& given) {
  ImportRequest request;
  request.foreign = given.operands[0];
  request.original = given.operands[1];
  return PatchOfTwoFiles(given, request, ImportPatch);
}

std::variant<Job, UsageError> BindExport(const GivenOptions& given) {
  ExportRequest request;
  request.patch = given.operands[0];
  request.from = given.Value(Option::From);
  const std::optional<std::string> format = given.Value(Option::Format);
  if (!format) return UsageError{"export needs --format ips, ips32, ups or bps"};
  constexpr std::pair<std::string_view, ForeignFormat> kFormats[] = {
      {"ips", ForeignFormat::Ips},
      {"ips32", ForeignFormat::Ips32},
      {"ups", ForeignFormat::Ups},
      {"bps", ForeignFormat::Bps}};
  // Names match in full and by case, so "IPS" is refused. The end of the array means no match and
  // has to be ruled out before `named` is read.
  const auto* named = std::find_if(std::begin(kFormats), std::end(kFormats),
                                   [&](const auto& entry) { return entry.first == *format; });
  if (named == std::end(kFormats))
    return UsageError{"--format takes ips, ips32, ups or bps, not '" + *format + "'"};
  request.format = named->second;
  Job job;
  job.output = given.Value(Option::Output).value_or("");
  if (request.from) job.data = {*request.from};
  job.patch = request.patch;
  const bool toStandardOutput = job.output.empty() || job.output == "-";
  job.run = [request, toStandardOutput](const CommandIo& io) {
    // The patch's bytes would only garble a terminal.
    if (toStandardOutput && StandardOutputIsTerminal()) {
      // Returned before ExportPatch is called, so no file is read for output that would not be
      // shown. With -o FILE the terminal does not matter.
      return CommandResult{Complain(io.errors,
                                    "export writes a binary patch, not for a terminal: give -o "
                                    "FILE or redirect standard output",
                                    KitStatus::Usage)};
    }
    return CommandResult{ExportPatch(request, io.files, io.out, io.errors, io.progress)};
  };
  return job;
}

std::variant<Job, UsageError> BindSign(const GivenOptions& given) {
  SignRequest request;
  request.patch = given.operands[0];
  request.secretKey = given.Value(Option::SecretKey);
  request.signature = given.Value(Option::Sig);
  request.publicKey = given.Value(Option::Key);
  const bool detached = request.signature && request.publicKey;
  // Just two forms pass: -s alone, or -x together with -p. With -s, either of the others is too
  // much; without it, one of them is too little. So -s with -p, -x alone and no option at all are
  // each refused.
  if (request.secretKey ? request.signature || request.publicKey : !detached)
    return UsageError{"sign needs -s SECKEY, or -x SIG and -p PUBKEY"};
  Job job;
  job.output = given.Value(Option::Output).value_or("");
  // The test above ensures that the optionals read here hold values: the secret key in one form,
  // the signature and public key in the other.
  job.data = request.secretKey ? std::vector{*request.secretKey}
                               : std::vector{*request.signature, *request.publicKey};
  job.patch = request.patch;
  job.run = [request](const CommandIo& io) {
    return CommandResult{SignPatch(request, io.files, io.out, io.errors)};
  };
  return job;
}

std::variant<Job, UsageError> BindKeygen(const GivenOptions& given) {
  KeygenRequest request;
  const std::optional<std::string> publicKey = given.Value(Option::Key);
  const std::optional<std::string> secretKey = given.Value(Option::SecretKey);
  // keygen takes no operands, so its missing file names are caught here and not by
  // CheckOperandCount. The job has no output, as both key files are named in the request.
  if (!publicKey || !secretKey) return UsageError{"keygen needs -p PUBKEY and -s SECKEY"};
  request.publicKey = *publicKey;
  request.secretKey = *secretKey;
  request.comment = given.Value(Option::Comment);
  Job job;
  job.run = [request](const CommandIo& io) {
    return CommandResult{MakeKeys(request, io.files, io.errors)};
  };
  return job;
}

// Each row holds the command's name, its usage line and description for the help, the least and
// most operands, and the words for what is missing when there are too few. The flag after those
// words is true on just the rows whose bind function sets job.output, so a new command has to keep
// the two in step. The least count must cover each operand its bind function indexes directly.
// Descriptions carry their own indent and line end, because KitHelpText joins them as they are.
constexpr CommandRow kCommandRows[] = {
    {"make", "make ORIGINAL MODIFIED [-o PATCH] [-d TEXT] [-t NAME] [--sums] [--context BYTES]",
     "      Write the patch that turns ORIGINAL into MODIFIED (files of one size).\n", 2, 2,
     "ORIGINAL and MODIFIED", true, KitStatus::Failed, "make", BindMake},
    {"check", "check PATCH [TARGET] [--no-sums] [--key PUBKEY [--sig SIG]]",
     "      Report how each record would apply, without writing anything; with\n"
     "      --key, first prove that the patch is signed with that key.\n",
     1, 2, "PATCH", false, KitStatus::BadPatch, "check", BindCheck},
    {"apply", "apply PATCH [TARGET] [-y|--yes]",
     "      Check PATCH as check does, ask once on the terminal, and apply it as\n"
     "      hexmend does, through a working copy beside the target.\n",
     1, 2, "PATCH", false, KitStatus::BadPatch, "", BindApply},
    {"reverse", "reverse PATCH [-o UNDO]", "      Write the patch that undoes PATCH.\n", 1, 1,
     "PATCH", true, KitStatus::BadPatch, "", BindReverse},
    {"relocate", "relocate PATCH TARGET [--from ORIGINAL] [-o OUT] [-t NAME] [--partial]",
     "      Find each record again in TARGET, another version of the file, and\n"
     "      write the patch with the moved records' offsets.\n",
     2, 2, "PATCH and TARGET", true, KitStatus::BadPatch, "relocate", BindRelocate},
    {"show", "show PATCH [TARGET] [-U ROWS] [--stat] [--color[=WHEN] | --no-color]",
     "      Show the rows the patch changes, before and after, in hexadecimal.\n", 1, 2, "PATCH",
     false, KitStatus::BadPatch, "", BindShow},
    {"seal", "seal PATCH ORIGINAL [-o OUT]",
     "      Write PATCH with the sums of ORIGINAL before and after and its count of\n"
     "      records, after proving that it applies to ORIGINAL.\n",
     2, 2, "PATCH and ORIGINAL", true, KitStatus::BadPatch, "seal", BindSeal},
    {"import", "import FOREIGN ORIGINAL [-o PATCH] [-d TEXT] [-t NAME] [--sums] [--context BYTES]",
     "      Write the patch of what FOREIGN, an IPS, IPS32, UPS or BPS patch, makes\n"
     "      of ORIGINAL: make's patch of ORIGINAL and that result.\n",
     2, 2, "FOREIGN and ORIGINAL", true, KitStatus::Failed, "import", BindImport},
    {"export", "export PATCH --format ips|ips32|ups|bps [--from ORIGINAL] [-o FILE]",
     "      Write the changes of PATCH as an IPS, IPS32, UPS or BPS patch.\n", 1, 1, "PATCH", true,
     KitStatus::Failed, "", BindExport},
    {"sign", "sign PATCH (-s SECKEY | -x SIG -p PUBKEY) [-o OUT]",
     "      Write PATCH with a last line that holds its signature, made with a\n"
     "      signify secret key or taken from signify's signature of PATCH.\n",
     1, 1, "PATCH", true, KitStatus::BadPatch, "", BindSign},
    {"keygen", "keygen -p PUBKEY -s SECKEY [-c COMMENT]",
     "      Make a signify key pair without a passphrase.\n", 0, 0, "", false, KitStatus::Failed,
     "", BindKeygen},
};

// The pointer leads into the static table, so a Job can keep it as its row after this returns.
// Null means that no command has exactly this name; shortened names are not matched.
const CommandRow* CommandNamed(std::string_view word) {
  for (const CommandRow& row : kCommandRows) {
    if (row.name == word) return &row;
  }
  return nullptr;
}

// For make, which takes exactly 2, one operand gives "make needs ORIGINAL and MODIFIED", and a, b
// and c give "unexpected argument 'c'", as operands[2] is the first too many. keygen can leave its
// `needs` empty because its least is 0.
std::optional<UsageError> CheckOperandCount(const CommandRow& row, const GivenOptions& given) {
  if (given.operands.size() < row.leastOperands)
    return UsageError{std::string(row.name) + " needs " + std::string(row.needs)};
  if (given.operands.size() > row.mostOperands)
    return UsageError{"unexpected argument '" + given.operands[row.mostOperands] + "'"};
  return std::nullopt;
}

}  // namespace

std::span<const CommandRow> KitCommands() { return kCommandRows; }

KitInvocation ParseKitArguments(const std::vector<std::string>& arguments) {
  // Parsed for no command in particular, so that options before the command word are found. What
  // follows the word has to come back untouched among the operands, options included, because the
  // second pass below parses it.
  auto global = ParseCommandOptions({}, arguments);
  if (auto* error = std::get_if<UsageError>(&global)) return *error;
  const GivenOptions& before = std::get<GivenOptions>(global);
  if (before.Has(Option::Help)) return ShowHelp{};
  if (before.Has(Option::Version)) return ShowVersion{};
  if (before.operands.empty()) return UsageError{"missing command"};
  const std::string& word = before.operands.front();
  const CommandRow* row = CommandNamed(word);
  if (row == nullptr) return UsageError{"unknown command '" + word + "'"};

  // The word itself is left out, so operand 0 of the second pass is the command's first operand.
  // The + 1 is in range because an empty list has been refused above.
  const std::vector<std::string> rest(before.operands.begin() + 1, before.operands.end());
  auto own = ParseCommandOptions(row->name, rest);
  if (auto* error = std::get_if<UsageError>(&own)) return *error;
  const GivenOptions& given = std::get<GivenOptions>(own);
  // Asked before the operands are counted, so "make --help" gives help and not a complaint about
  // missing files.
  if (given.Has(Option::Help)) return ShowHelp{word};
  if (given.Has(Option::Version)) return ShowVersion{};
  // Has to come before bind, which reads operands by index without looking at how many there are.
  if (auto error = CheckOperandCount(*row, given)) return *error;
  auto bound = row->bind(given);
  if (auto* error = std::get_if<UsageError>(&bound)) return *error;
  Job job = std::move(std::get<Job>(bound));
  // Set here once for all commands, so the bind functions need not know their own row.
  job.row = row;
  return job;
}

std::string KitVersion() { return HEXMEND_VERSION; }

std::string KitHelpText(std::string_view command) {
  std::string text;
  // An empty command lists the whole table, and a known one gives its own row. The words
  // ParseKitArguments puts in ShowHelp have already been found in the table; for another word only
  // the options' help would follow.
  if (command.empty()) {
    text =
        "Usage: hexmend-kit COMMAND [ARGUMENTS]\n"
        "Makes, checks, applies, reverses, relocates, seals, shows and signs hexmend patch\n"
        "files, and imports and exports IPS, UPS and BPS patches.\n\n";
    for (const CommandRow& row : kCommandRows)
      text += "  hexmend-kit " + std::string(row.usage) + "\n" + std::string(row.does);
  } else if (const CommandRow* row = CommandNamed(command)) {
    text = "Usage: hexmend-kit " + std::string(row->usage) + "\n" + std::string(row->does);
  }
  return text + "\n" + OptionsHelp(command);
}

}  // namespace hexmend::kit
