#include "app/run_patch.h"

#include <optional>
#include <string>

#include "app/checked.h"
#include "app/patch_target.h"
#include "patchfile/fields.h"
#include "patchfile/header.h"
#include "patchfile/line_reader.h"
#include "platform/exit_status.h"

namespace hexmend {
namespace {

// The default argument takes the caller's line (GCC and clang).
void Check(Console& console, IoStatus status, unsigned line = __builtin_LINE()) {
  CheckAt(console, status, kRunStartUnit, line);
}

// The banner ends with its own line feed, so an empty line follows it.
constexpr std::string_view kBanner = "HEXMEND - applies a byte patch to one file\n";

enum class Answer { Yes, No };

constexpr std::uint8_t kEscapeKey = 27;

// Asks until the key is "Y" or "N" in either case, echoing every key.
Answer Confirm(Console& console) {
  for (;;) {
    console.ExpectKey();
    Check(console, console.WriteText("Do you wish to continue(Y/N)?"));
    std::uint8_t key = 0;
    Check(console, console.ReadKey(key));
    // A raw Escape would start a sequence that eats what the screen shows next.
    Check(console, key == kEscapeKey ? console.WriteText("^[") : console.WriteChar(key));
    Check(console, console.WriteLine());
    if (key == 0) {
      std::uint8_t scanCode = 0;  // the second code of a key without a character
      Check(console, console.ReadKey(scanCode));
    }
    const char typed = static_cast<char>(key);
    const char answer = UpperCaseText(std::string_view(&typed, 1))[0];
    if (answer == 'Y') return Answer::Yes;
    if (answer == 'N') return Answer::No;
  }
}

// From the open patch file to the end of the run, short of closing it;
// `patched` names the target once it is patched.
int RunOpenPatch(Console& console, FileSystem& files, LineReader& reader,
                 std::optional<std::string>& patched) {
  ShortText description;
  std::string_view fault = ReadSignature(reader);
  if (fault.empty()) fault = ReadDescription(reader, description);
  if (!fault.empty()) {
    Check(console, console.WriteLine(fault));
    return kExitRefused;
  }
  Check(console, console.WriteShownLine(description));
  if (Confirm(console) == Answer::No) return kExitSuccess;
  std::string name;
  if (PatchTarget(console, files, reader, name) == TargetOutcome::Refused) return kExitRefused;
  patched = name;
  return kExitSuccess;
}

}  // namespace

int RunPatch(Console& console, const CommandLine& commandLine, FileSystem& files) {
  Check(console, console.WriteLine(kBanner));
  if (commandLine.ArgumentCount() != 1) {
    Check(console, console.WriteLine("Usage: HEXMEND patch_file"));
    return kExitRefused;
  }
  const std::string& patchName = commandLine.Argument(1);
  LineReader reader(files);
  if (reader.Open(patchName).Failed()) {
    Check(console, console.WriteText("Patch file "));
    Check(console, console.WriteShown(patchName));
    Check(console, console.WriteLine(" not found!!!"));
    return kExitRefused;
  }
  std::optional<std::string> patched;
  const int exitStatus = RunOpenPatch(console, files, reader, patched);
  if (patched) {
    WarnAfterReplacement(console, *patched, "closing the patch file", reader.Close());
  } else {
    Check(console, reader.Close());
  }
  return exitStatus;
}

}  // namespace hexmend
