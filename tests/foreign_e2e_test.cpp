// import and export run as a user runs them: what they write, what they
// refuse with nothing written, and the other commands naming a patch of
// another format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/foreign_patches.h"
#include "tests/kit_process.h"
#include "tests/patch_files.h"
#include "tests/pty_run.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

class ForeignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "o.bin", kOriginal);
    WriteFile(dir_ / "m.bin", Patched(kOriginal, 0x20, "hexmend"));
  }
  const std::string kOriginal = CountingBytes(300);
  ScratchDir dir_;
};

TEST_F(ForeignTest, ImportWritesMakesPatchAndHexmendAppliesIt) {
  WriteFile(dir_ / "f.ips", Ips(IpsRecord(0x20, "hexmend")));
  const KitResult imported = RunKit(
      dir_, {"import", "f.ips", "o.bin", "-o", "p.hxp", "-d", "Fix", "--sums", "--context", "3"});
  EXPECT_EQ(imported.exitStatus, 0) << imported.err;
  EXPECT_EQ(imported.err, "hexmend-kit: note: f.ips names no file: o.bin is 300 bytes, CRC32 " +
                              Crc32Hex(kOriginal) +
                              ", SHA-1 bf77ecf143ceb21f1676c34b8d89c8bb3c43cc4e\n");
  const KitResult made =
      RunKit(dir_, {"make", "o.bin", "m.bin", "-d", "Fix", "--sums", "--context", "3"});
  EXPECT_EQ(ReadFile(dir_ / "p.hxp"), made.out);
  EXPECT_NE(made.out.find("OFS: 1D\r\n"), std::string::npos);  // three bytes before 0x20
  const RunResult applied = RunPiped(dir_.Path(), {"p.hxp"}, "y");
  EXPECT_EQ(applied.exitStatus, 0) << applied.output;
  EXPECT_EQ(ReadFile(dir_ / "o.bin"), ReadFile(dir_ / "m.bin"));
}

TEST_F(ForeignTest, RefusalsLeaveNothingWritten) {
  struct Case {
    std::string foreign;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Ips(IpsRecord(299, "AB")), 1,
       "hexmend-kit: f makes a file of 301 bytes from o.bin's 300: a patch cannot change a file's "
       "size\n"},
      {"PATCH" + IpsRecord(0x454F46, "A") + "EOF", 3,
       "hexmend-kit: f: 6 bytes follow its EOF marker: a record at 454F46 cannot be told from the "
       "end\n"},
      {"not a patch", 3, "hexmend-kit: f: not an IPS, UPS or BPS patch\n"},
  };
  for (const Case& c : cases) {
    WriteFile(dir_ / "f", c.foreign);
    const KitResult result = RunKit(dir_, {"import", "f", "o.bin", "-o", "p.hxp"});
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.err, c.error);
    EXPECT_FALSE(Exists(dir_ / "p.hxp"));
  }
}

TEST_F(ForeignTest, ExportWritesAPatchHexmendsResultComesOf) {
  ASSERT_EQ(RunKit(dir_, {"make", "o.bin", "m.bin", "-o", "p.hxp"}).exitStatus, 0);
  const KitResult bps = RunKit(dir_, {"export", "p.hxp", "--format", "bps", "--from", "o.bin"});
  EXPECT_EQ(bps.exitStatus, 0) << bps.err;
  EXPECT_EQ(
      bps.out,
      Bps(300, 300, BpsAction(0, 0x20) + BpsAction(1, 7) + "hexmend" + BpsAction(0, 300 - 0x27),
          Crc32Of(kOriginal), Crc32Of(ReadFile(dir_ / "m.bin"))));
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"export", "p.hxp", "--format", "ups"},
       "hexmend-kit: --format ups needs --from ORIGINAL: the patch carries the CRC32s of the file "
       "before and after\n"},
      {{"export", "p.hxp"},
       "hexmend-kit: export needs --format ips, ips32, ups or bps\nTry 'hexmend-kit --help'.\n"},
      {{"export", "p.hxp", "--format", "zip"},
       "hexmend-kit: --format takes ips, ips32, ups or bps, not 'zip'\nTry 'hexmend-kit "
       "--help'.\n"},
  };
  for (const auto& [arguments, error] : refused) {
    const KitResult result = RunKit(dir_, arguments);
    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_EQ(result.err, error);
    EXPECT_EQ(result.out, "");
  }
  // An output that cannot be written is a failure of the export (1), not of the patch read.
  const KitResult unwritten =
      RunKit(dir_, {"export", "p.hxp", "--format", "bps", "--from", "o.bin", "-o", "no/x.bps"});
  EXPECT_EQ(unwritten.exitStatus, 1);
  EXPECT_EQ(unwritten.err, "hexmend-kit: cannot write no/x.bps: No such file or directory\n");
  PtySession session(dir_.Path(), {"export", "p.hxp", "--format", "ips"}, {}, HEXMEND_KIT_BINARY);
  const RunResult onTerminal = session.Finish();
  EXPECT_EQ(onTerminal.exitStatus, 64);
  EXPECT_EQ(onTerminal.output,
            OnScreen("hexmend-kit: export writes a binary patch, not for a terminal: give -o FILE "
                     "or redirect standard output\n"));
}

TEST_F(ForeignTest, TheOtherCommandsNameAForeignPatch) {
  WriteFile(dir_ / "f.bps", Bps(300, 300, BpsAction(0, 300), 0, 0));
  WriteFile(dir_ / "f.ips", Ips(""));
  for (const auto& [name, format] : {std::pair{"f.bps", "a BPS"}, std::pair{"f.ips", "an IPS"}}) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"check", name}, {"show", name}, {"relocate", name, "o.bin"}}) {
      const KitResult result = RunKit(dir_, arguments);
      EXPECT_EQ(result.exitStatus, 3) << arguments[0];
      EXPECT_EQ(result.err, "hexmend-kit: " + std::string(name) + " is " + format +
                                " patch; hexmend-kit import " + name +
                                " ORIGINAL makes it a hexmend patch\n");
    }
  }
  // import reads a file where it stands, so a patch from a pipe is named
  // FILE, not "-".
  const KitResult piped = RunKit(dir_, {"check", "-"}, {}, ReadFile(dir_ / "f.bps"));
  EXPECT_EQ(piped.exitStatus, 3);
  EXPECT_EQ(piped.err,
            "hexmend-kit: - is a BPS patch; saved to a file, hexmend-kit import FILE ORIGINAL "
            "makes it a hexmend patch\n");
}

}  // namespace
}  // namespace hexmend::testing
