/*
 * Drives whole invocations, from argument list to status, against an in-memory file system that
 * fails one chosen operation with EIO. A run without a failure confirms the expected text, another
 * counts the file operations, and then one run per operation, each on a fresh file system, is
 * compared with the permitted end states. RunFailingAt performs a run and gathers what it left
 * behind; the test judges it.
 */
#include "kit/kit_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "tests/memory_file_system.h"
#include "tests/patch_files.h"
#include "tests/string_output.h"

namespace hexmend::kit {
namespace {

using testing::MemoryFileSystem;
using testing::PatchText;
using testing::StringOutput;

// Turns "target" into "Target": six bytes, with 74 ('t') at offset 0 becoming 54 ('T'). The make
// sweep must produce this text exactly from those two strings.
const std::string kPatch =
    PatchText({"HEXMEND patch", "d", "T.BIN", "6", "OFS: 0", "OLD: 74", "NEW: 54"});
// The same record with OLD and NEW swapped, and "Undo: " put before the description.
const std::string kUndo =
    PatchText({"HEXMEND patch", "Undo: d", "T.BIN", "6", "OFS: 0", "OLD: 54", "NEW: 74"});

struct Sweep {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> inputs;
  std::string newText;
  KitStatus writeFailure;  // the status README gives when the output is not written
};

// What one run left: `output` is empty when out.hxp does not exist, and `names` reveals stray
// temporary files.
struct Outcome {
  KitStatus status;
  std::string errors;
  std::optional<std::string> output;
  std::vector<std::string> names;
};

// `failing` counts operations from 1; 0 lets them all succeed. Without `old`, out.hxp does not
// exist beforehand.
Outcome RunFailingAt(const Sweep& sweep, const std::optional<std::string>& old, int failing) {
  MemoryFileSystem files;
  for (const auto& [name, bytes] : sweep.inputs) files.AddFile(name, bytes);
  if (old) files.AddFile("out.hxp", *old);
  files.FailOperation(failing, EIO);
  StringOutput errors;
  Outcome outcome;
  outcome.status = RunKitCommand(ParseKitArguments(sweep.arguments), files, errors);
  files.EndAbnormally();  // the process ends
  outcome.errors = errors.Text();
  outcome.output = files.Contents("out.hxp");
  outcome.names = files.Names();
  return outcome;
}

// Each file operation of a command writing through -o fails in turn, over an
// existing output and a new one: the output then holds its old text or the
// whole new text, no temporary file stays, and the status is what README
// says: the command's write failure, or 0 once the new text stands, with a
// warning for what failed after that.
TEST(KitRunTest, AFailureOfAnyFileOperationLeavesTheOutputOldOrNew) {
  const std::string original = "target";
  const std::string modified = "Target";
  const std::vector<Sweep> sweeps = {
      {"reverse",
       {"reverse", "p.hxp", "-o", "out.hxp"},
       {{"p.hxp", kPatch}},
       kUndo,
       KitStatus::BadPatch},
      {"make",
       {"make", "A", "B", "-o", "out.hxp", "-t", "T.BIN", "-d", "d"},
       {{"A", original}, {"B", modified}},
       kPatch,
       KitStatus::Failed},
  };
  int points = 0;
  int warned = 0;
  for (const Sweep& sweep : sweeps) {
    for (const std::optional<std::string>& old :
         {std::optional<std::string>("old text"), std::optional<std::string>()}) {
      const Outcome clean = RunFailingAt(sweep, old, 0);
      ASSERT_EQ(clean.status, KitStatus::Done) << sweep.name << clean.errors;
      ASSERT_EQ(clean.output, sweep.newText) << sweep.name;
      // Repeats the clean run on a file system kept in reach, since its operation count bounds the
      // loop below.
      MemoryFileSystem counter;
      for (const auto& [name, bytes] : sweep.inputs) counter.AddFile(name, bytes);
      if (old) counter.AddFile("out.hxp", *old);
      StringOutput ignored;
      (void)RunKitCommand(ParseKitArguments(sweep.arguments), counter, ignored);
      std::vector<std::string> names;
      for (const auto& [name, bytes] : sweep.inputs) names.push_back(name);
      names.push_back("out.hxp");
      // Sorted because the comparison with the file system's names is by position.
      std::sort(names.begin(), names.end());

      for (int failing = 1; failing <= counter.OperationCount(); ++failing) {
        ++points;
        const Outcome run = RunFailingAt(sweep, old, failing);
        SCOPED_TRACE(std::string(sweep.name) + (old ? ", over a file" : ", new") + ", operation " +
                     std::to_string(failing) + "\n" + run.errors);
        // The text that stands decides which rules apply: once it is the new one, a failure may
        // cost no more than a warning.
        if (run.output == sweep.newText) {
          EXPECT_EQ(run.status, KitStatus::Done);
          EXPECT_EQ(run.names, names);
          if (!run.errors.empty()) {
            ++warned;
            EXPECT_TRUE(run.errors ==
                            "hexmend-kit: out.hxp is written, but closing it failed: "
                            "Input/output error\n" ||
                        run.errors ==
                            "hexmend-kit: out.hxp is written, but flushing its directory failed: "
                            "Input/output error\n");
          }
          continue;
        }
        // With no earlier output both sides are empty optionals, so out.hxp must not have
        // appeared.
        EXPECT_EQ(run.output, old);
        EXPECT_EQ(run.status, sweep.writeFailure);
        EXPECT_TRUE(run.errors.starts_with("hexmend-kit: ")) << run.errors;
        // A failed run that began without out.hxp must end without it: for reverse, p.hxp alone.
        // The name goes back in afterwards because later rounds share the list.
        if (!old) names.erase(std::find(names.begin(), names.end(), "out.hxp"));
        EXPECT_EQ(run.names, names);
        if (!old) names.push_back("out.hxp"), std::sort(names.begin(), names.end());
      }
    }
  }
  std::cout << points << " failing operations checked on the kit's output, " << warned
            << " warned after the new text stood\n";
  // Without this, the test could pass with no failure ever reaching the steps after the new text
  // stands.
  EXPECT_GT(warned, 0);
}

}  // namespace
}  // namespace hexmend::kit
