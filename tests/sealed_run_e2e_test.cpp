// A sealed patch applied by hexmend: it applies only to the file it was
// sealed for, only whole, and only to the sealed result. Each case asserts
// the screen, the exit status, the target's bytes and times and that no
// working copy is left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "patchfile/sum_lines.h"
#include "platform/sha256.h"
#include "tests/patch_files.h"
#include "tests/pty_run.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

const std::string kWorkingCopy = "(hexme).$1$";

std::string SumOf(const std::string& bytes) {
  Sha256 hash;
  hash.Update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return SumText(hash.Final());
}

std::string Bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string Hex(unsigned char byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

// The file the patch was sealed for, the file it makes, and another build of
// the same size whose bytes differ only elsewhere, so every record's old
// bytes stand in it too.
const std::string kBuild = Bytes(70000, 20261226);
const std::size_t kAt[] = {0x100, 0x10000};
std::string Changed(std::string bytes) {
  for (const std::size_t at : kAt) bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}
const std::string kPatched = Changed(kBuild);
const std::string kOtherBuild = [] {
  std::string bytes = kBuild;
  bytes[0x8000] = static_cast<char>(bytes[0x8000] ^ 0x80);
  return bytes;
}();

std::vector<std::string> RecordLines(std::size_t at, const std::string& from,
                                     const std::string& to) {
  char offset[16];
  std::snprintf(offset, sizeof offset, "OFS: %zX", at);
  return {offset, "OLD: " + Hex(static_cast<unsigned char>(from[at])),
          "NEW: " + Hex(static_cast<unsigned char>(to[at]))};
}

struct Sealed {
  std::string before = "#sha256 before: " + SumOf(kBuild);
  std::string after = "#sha256 after: " + SumOf(kPatched);
  std::string records = "#records: 2";
  std::vector<std::string> body;
  std::string Text() const {
    std::vector<std::string> lines = {"HEXMEND patch", "Sealed", "T.BIN", "70000",
                                      before,          after,    records};
    lines.insert(lines.end(), body.begin(), body.end());
    return PatchText(lines);
  }
};

Sealed WithBothRecords() {
  Sealed sealed;
  for (const std::size_t at : kAt) {
    const std::vector<std::string> record = RecordLines(at, kBuild, kPatched);
    sealed.body.insert(sealed.body.end(), record.begin(), record.end());
  }
  return sealed;
}

std::string Shown(const Sealed& sealed) {
  return sealed.before.substr(1) + "\n" + sealed.after.substr(1) + "\n" + sealed.records.substr(1) +
         "\n";
}

struct SealedCase {
  const char* name;
  Sealed patch;
  std::string target;
  std::string screen;  // after the answer
  int exitStatus;
  std::string result;
};

TEST(SealedRunTest, ASealedPatchAppliesToItsOwnFileAndResultOnly) {
  const Sealed whole = WithBothRecords();
  Sealed newEdited = whole;
  newEdited.body[5] = "NEW: " + Hex(static_cast<unsigned char>(kPatched[kAt[1]] ^ 0x02));
  Sealed cut = whole;
  cut.body.resize(3);
  Sealed cutInside = whole;
  cutInside.body.resize(5);  // the second record's OFS: and OLD: lines only
  Sealed upperCase = whole;
  for (char& c : upperCase.before)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upperCase.before.replace(0, 16, "#sha256 before: ");
  Sealed shortSum = whole;
  shortSum.after.pop_back();
  Sealed paddedCount = whole;
  paddedCount.records = "#records: 02";
  Sealed blanks = whole;
  blanks.before = "#  sha256 \t before :  " + SumOf(kBuild) + " \t";
  blanks.after = "#\tSHA256  After:" + SumOf(kPatched) + " ";
  blanks.records = "# Records\t: 2 ";
  Sealed joined = whole;
  joined.before = "#sha256before: " + SumOf(kBuild);
  Sealed signedCount = whole;
  signedCount.records = "#records: +2";

  const std::string wrongResult = "Error in patch file - wrong sum of the result!!!\n";
  const std::string wrongCount = "Error in patch file - wrong number of records!!!\n";
  const std::vector<SealedCase> cases = {
      {"its own file", whole, kBuild, Shown(whole), 0, kPatched},
      {"another build of the same size", whole, kOtherBuild, "Wrong contents of T.BIN!!!\n", 1,
       kOtherBuild},
      {"its own result", whole, kPatched, "File T.BIN is already patched!!!\n", 1, kPatched},
      {"a new byte edited after sealing", newEdited, kBuild, Shown(whole) + wrongResult, 1, kBuild},
      {"cut after its first record", cut, kBuild, Shown(whole) + wrongCount, 1, kBuild},
      {"cut inside its second record", cutInside, kBuild, Shown(whole) + wrongCount, 1, kBuild},
      // Blanks, case and a padded count still seal.
      {"blanks and case, its own file", blanks, kBuild, Shown(blanks), 0, kPatched},
      {"blanks and case", blanks, kOtherBuild, "Wrong contents of T.BIN!!!\n", 1, kOtherBuild},
      {"upper-case digits", upperCase, kOtherBuild, "Wrong contents of T.BIN!!!\n", 1, kOtherBuild},
      {"a leading zero", paddedCount, kOtherBuild, "Wrong contents of T.BIN!!!\n", 1, kOtherBuild},
      // Not sum lines: comments, and the patch runs as an unsealed one.
      {"63 digits", shortSum, kOtherBuild, Shown(shortSum), 0, Changed(kOtherBuild)},
      {"no blank inside the key", joined, kOtherBuild, Shown(joined), 0, Changed(kOtherBuild)},
      {"a signed count", signedCount, kOtherBuild, Shown(signedCount), 0, Changed(kOtherBuild)},
  };
  for (const SealedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir / "T.BIN", c.target);
    WriteFile(dir / "p.hxp", c.patch.Text());
    struct stat before {};
    ::stat((dir / "T.BIN").c_str(), &before);
    const RunResult run = RunPiped(dir.Path(), {"p.hxp"}, "y");
    EXPECT_EQ(run.output,
              std::string(kBannerLines) + "Sealed\n" + std::string(kPrompt) + "y\n" + c.screen);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_TRUE(ReadFile(dir / "T.BIN") == c.result);
    EXPECT_FALSE(Exists(dir / kWorkingCopy));
    if (c.exitStatus != 0) {
      struct stat after {};
      ::stat((dir / "T.BIN").c_str(), &after);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    }
  }
}

}  // namespace
}  // namespace hexmend::testing
