// The kit's command line: a command word, then its operands and options, in
// the manner of the Unix tools it stands beside.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/commands/check_patch.h"
#include "kit/commands/make_patch.h"
#include "kit/commands/relocate_patch.h"
#include "kit/commands/reverse_patch.h"
#include "kit/commands/seal_patch.h"
#include "kit/commands/show_patch.h"
#include "kit/kit_status.h"

namespace hexmend::kit {

// A command's request and output, and in its type what the runner needs of
// it: whether its output is kept only when it succeeds (a patch) or always
// (a report), the status of a failed write of it, and for the long ones the
// word their progress line gives.
struct MakeCommand {
  static constexpr bool kKeptOnSuccess = true;
  static constexpr KitStatus kWriteFailure = KitStatus::Failed;
  static constexpr std::string_view kLongWork = "make";
  MakeRequest request;
  std::string output;  // empty: standard output
};
struct CheckCommand {
  static constexpr bool kKeptOnSuccess = false;
  static constexpr KitStatus kWriteFailure = KitStatus::BadPatch;
  static constexpr std::string_view kLongWork = "check";
  CheckRequest request;
};
struct ReverseCommand {
  static constexpr bool kKeptOnSuccess = true;
  static constexpr KitStatus kWriteFailure = KitStatus::BadPatch;
  ReverseRequest request;
  std::string output;  // empty: standard output
};
struct RelocateCommand {
  static constexpr bool kKeptOnSuccess = true;
  static constexpr KitStatus kWriteFailure = KitStatus::BadPatch;
  static constexpr std::string_view kLongWork = "relocate";
  RelocateRequest request;
  std::string output;  // empty: standard output
};
struct SealCommand {
  static constexpr bool kKeptOnSuccess = true;
  static constexpr KitStatus kWriteFailure = KitStatus::BadPatch;
  static constexpr std::string_view kLongWork = "seal";
  SealRequest request;
  std::string output;  // empty: standard output
};
// When show colours its text.
enum class ColourWhen { Auto, Always, Never };
struct ShowCommand {
  static constexpr bool kKeptOnSuccess = false;
  static constexpr KitStatus kWriteFailure = KitStatus::BadPatch;
  ShowRequest request;
  ColourWhen colour = ColourWhen::Auto;
};
// --help: the summary, or after a command word that command's usage alone.
struct ShowHelp {
  std::string command;
};
struct ShowVersion {};
// The command line is wrong; `message` says how, without the program's name.
struct UsageError {
  std::string message;
};

using KitInvocation = std::variant<MakeCommand, CheckCommand, ReverseCommand, RelocateCommand,
                                   SealCommand, ShowCommand, ShowHelp, ShowVersion, UsageError>;

// Reads the arguments after the program's name.
KitInvocation ParseKitArguments(const std::vector<std::string>& arguments);

// The text of --help, for one command or (empty) all.
std::string KitHelpText(std::string_view command = {});
// The version --version shows.
std::string KitVersion();

}  // namespace hexmend::kit
