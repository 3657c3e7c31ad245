// Import of handmade patches of each format, written here from the layouts:
// what each makes of ORIGINAL, as make's patch of ORIGINAL and that result,
// and every refusal and damage, with nothing written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/commands/import_patch.h"
#include "kit/commands/make_patch.h"
#include "tests/foreign_patches.h"
#include "tests/memory_file_system.h"
#include "tests/string_output.h"

namespace hexmend::kit {
namespace {

using namespace hexmend::testing;

// kIpsNote and kBpsResult below are computed from this string while the program starts, and
// objects in one source file are initialised from the top down, so it has to stand above them. Its
// 64 bytes are the size that the refusal messages below name.
const std::string kOriginal = SteppedBytes(64);

// As many bytes are dropped as `replacement` holds, so the length stays the same while the
// replacement fits. One that ran past the end would lengthen the copy, and an `at` beyond the end
// throws. `bytes` is taken by value, so calls can be nested to lay one change over another.
std::string With(std::string bytes, std::size_t at, std::string_view replacement) {
  bytes.replace(at, replacement.size(), replacement);
  return bytes;
}

struct Imported {
  KitStatus status;
  std::string patch;
  std::string errors;
};

// Runs one import on files held in memory, the foreign patch under `name` and the original as
// o.bin, and keeps the status and both outputs, so that a test can also see that a refusal wrote
// no patch. Description and target are left out, so the patch shows import's defaults.
Imported Import(const std::string& foreign, const std::string& original = kOriginal,
                const std::string& name = "F") {
  MemoryFileSystem files;
  files.AddFile(name, foreign);
  files.AddFile("o.bin", original);
  StringOutput patch;
  StringOutput errors;
  ImportRequest request{name, "o.bin", {}, {}, false};
  const KitStatus status = ImportPatch(request, files, patch, errors);
  // Checked on each import, refused ones included, so a path that returns early must close its
  // files too.
  EXPECT_EQ(files.OpenCount(), 0);
  return {status, patch.Text(), errors.Text()};
}

// make's patch of ORIGINAL and `result`, described as import describes it.
std::string MadeFor(const std::string& result, const std::string& original = kOriginal,
                    const std::string& name = "F") {
  MemoryFileSystem files;
  files.AddFile("o.bin", original);
  files.AddFile("RESULT", result);
  StringOutput patch;
  StringOutput errors;
  // The tests compare patches as whole texts, so the description has to be the very one import
  // gives when none is asked for: "Imported from F" for a patch named F.
  MakeRequest request{"o.bin", "RESULT", "Imported from " + name, {}, false};
  EXPECT_EQ(MakePatch(request, files, patch, errors), KitStatus::Done);
  return patch.Text();
}

// IPS holds no checksum of the file it is for, so import can only report what o.bin is. The text
// stops before the digits of the SHA-1, which lets the cases compare just the start.
const std::string kIpsNote = "hexmend-kit: note: F names no file: o.bin is 64 bytes, CRC32 " +
                             Crc32Hex(kOriginal) + ", SHA-1 ";

// A BPS of every action: TargetRead, an overlapping TargetCopy, SourceCopy
// forwards and backwards, a TargetCopy moved back, and SourceRead.
const std::string kBpsActions = BpsAction(1, 3) + "xyz" + BpsAction(3, 6) + BpsMove(0) +
                                BpsAction(2, 8) + BpsMove(40) + BpsAction(2, 4) + BpsMove(-20) +
                                BpsAction(3, 2) + BpsMove(-2) + BpsAction(0, 41);
// Traced through kBpsActions: TargetRead writes xyz, and the copy of 6 from target offset 0 reads
// bytes it has itself just written, which makes 9. The source copies take bytes 40 to 47 and then,
// from 48 moved back 20, bytes 28 to 31. The target copy stands at 6, moves back 2 and takes bytes
// 4 and 5, "yz". That is 9 + 8 + 4 + 2 = 23 bytes, so SourceRead, which reads at the output's own
// offset, supplies the last 41 from 23 on.
const std::string kBpsResult =
    "xyzxyzxyz" + kOriginal.substr(40, 8) + kOriginal.substr(28, 4) + "yz" + kOriginal.substr(23);

struct Made {
  const char* what;
  std::string foreign;
  std::string result;
  std::string note;  // the start of what standard error says
};

TEST(ImportTest, GivesMakesPatchOfWhatEachFormatMakes) {
  // The record at 3 comes last and covers the B that the record at 2 wrote, so bytes 2 and 3 end
  // as A and C. Laid down before that record, the C would be lost.
  const std::string ipsResult = With(With(With(kOriginal, 2, "AB"), 10, "ZZZZ"), 3, "C");
  const std::string upsResult =
      With(kOriginal, 5, std::string{char(kOriginal[5] ^ 1), char(kOriginal[6] ^ 2)});
  const std::string upsFull = With(upsResult, 10, std::string(1, char(kOriginal[10] ^ 0xFF)));
  // The second skip counts from after the 00 byte that ends the first hunk, and that byte stands
  // for one unchanged byte: 5 + 2 + 1 = 8, and 8 + 2 = 10, the offset changed in upsFull.
  const std::string upsHunks = UpsHunk(5, "\x01\x02") + UpsHunk(2, "\xFF");
  // In the record cut back, 4 bytes are written at 62 and the size of 64 after EOF keeps 2 of
  // them. The undo case swaps the two CRC32s, so o.bin matches the output's and not the input's;
  // XOR works both ways, so the same hunks still turn it into upsFull.
  const std::vector<Made> cases = {
      {"records, a run, a later record over an earlier",
       Ips(IpsRecord(2, "AB") + IpsRun(10, 4, 'Z') + IpsRecord(3, "C")), ipsResult, kIpsNote},
      {"a record past the end cut back to the size",
       "PATCH" + IpsRecord(62, "XYZW") + "EOF" + BigEndian(64, 3), With(kOriginal, 62, "XY"),
       kIpsNote},
      {"IPS32", Ips32(IpsRecord(2, "AB", 4)), With(kOriginal, 2, "AB"), kIpsNote},
      {"UPS", Ups(64, 64, upsHunks, Crc32Of(kOriginal), Crc32Of(upsFull)), upsFull, ""},
      {"UPS whose output ORIGINAL is: its undo",
       Ups(64, 64, upsHunks, Crc32Of(upsFull), Crc32Of(kOriginal)), upsFull,
       "hexmend-kit: note: o.bin is the file F makes, not the one it is for: the patch imported "
       "undoes it\n"},
      {"BPS", Bps(64, 64, kBpsActions, Crc32Of(kOriginal), Crc32Of(kBpsResult), "<xml/>"),
       kBpsResult, ""},
  };
  for (const Made& made : cases) {
    SCOPED_TRACE(made.what);
    const Imported imported = Import(made.foreign);
    EXPECT_EQ(imported.status, KitStatus::Done) << imported.errors;
    EXPECT_EQ(imported.patch, MadeFor(made.result));
    // Only as much as `note` holds is compared, since the IPS notes go on with a SHA-1 that the
    // cases do not repeat.
    EXPECT_EQ(imported.errors.substr(0, made.note.size()), made.note);
  }
  // The note gives the SHA-1 as sha1sum does.
  EXPECT_EQ(Import(Ips(IpsRecord(0, "A"))).errors,
            kIpsNote + "bede92be29c3874e1b54ddc77988d606fc857a8e\n");
}

TEST(ImportTest, ReadsIps32PastSixteenMebibytes) {
  // Three offset bytes reach 0xFFFFFF at most, so a record at 0x1000010 needs the four of IPS32.
  // The file is 32 bytes longer than 16 MiB, which puts the record 16 bytes into that tail.
  const std::string original = SteppedBytes((16 << 20) + 32);
  const Imported imported = Import(Ips32(IpsRecord(0x1000010, "PQ", 4)), original);
  EXPECT_EQ(imported.status, KitStatus::Done) << imported.errors;
  EXPECT_EQ(imported.patch, MadeFor(With(original, 0x1000010, "PQ"), original));
}

// Changes across the blocks make reads (256 KiB) give make's patch, whether
// they are in order, laid over ORIGINAL's blocks as they go by, or not.
TEST(ImportTest, GivesMakesPatchForChangesAcrossBlocksInOrderOrNot) {
  constexpr std::size_t kBlock = std::size_t{256} * 1024;
  const std::string original = SteppedBytes(3 * kBlock + 5);
  // The four records sit on and around block edges: 4 bytes on each side of the first edge, 2
  // before and 3 after the second, the first byte of the last block, which has only 5, and the
  // file's last 3 bytes.
  const std::string straddling = IpsRecord(kBlock - 4, "ABCDEFGH");
  const std::string run = IpsRun(2 * kBlock - 2, 5, 'R');
  const std::string onTheEdge = IpsRecord(3 * kBlock, "E");
  const std::string last = IpsRecord(original.size() - 3, "xyz");
  // No two of the records overlap, so one result serves for both orders.
  std::string ipsResult = With(original, kBlock - 4, "ABCDEFGH");
  ipsResult = With(With(With(ipsResult, 2 * kBlock - 2, "RRRRR"), 3 * kBlock, "E"),
                   original.size() - 3, "xyz");
  // A hunk longer than a block's edge on both sides, then the last bytes.
  std::string upsResult = original;
  // 5A is not 00, which would end the hunk early. The 10000 bytes are more than UpsRuns gives at
  // once: they come as runs of 4096, 4096 and 1808.
  for (std::size_t i = kBlock - 5000; i < kBlock + 5000; ++i) upsResult[i] ^= 0x5A;
  for (std::size_t i = original.size() - 3; i < original.size(); ++i) upsResult[i] ^= 0x01;
  // The first hunk's bytes end at kBlock + 5000 and its 00 byte takes one more, so the second skip
  // is counted from kBlock + 5001.
  const std::string hunks = UpsHunk(kBlock - 5000, std::string(10000, '\x5A')) +
                            UpsHunk(original.size() - 3 - (kBlock + 5001), "\x01\x01\x01");
  // The same bytes as BPS reads from the source and from the patch.
  std::string bpsResult = With(original, kBlock - 5000, std::string(10000, 'T'));
  bpsResult = With(bpsResult, original.size() - 3, "xyz");
  // SourceRead reads at the output's own offset, so after the 10000 new bytes it goes on at kBlock
  // + 5000 without a move. The four lengths must add up to the original's size.
  const std::string reads =
      BpsAction(0, kBlock - 5000) + BpsAction(1, 10000) + std::string(10000, 'T') +
      BpsAction(0, original.size() - 3 - (kBlock + 5000)) + BpsAction(1, 3) + "xyz";
  const std::vector<Made> cases = {
      {"IPS in order", Ips(straddling + run + onTheEdge + last), ipsResult, ""},
      {"BPS", Bps(original.size(), original.size(), reads, Crc32Of(original), Crc32Of(bpsResult)),
       bpsResult, ""},
      {"IPS backwards", Ips(last + onTheEdge + run + straddling), ipsResult, ""},
      {"UPS", Ups(original.size(), original.size(), hunks, Crc32Of(original), Crc32Of(upsResult)),
       upsResult, ""},
  };
  for (const Made& made : cases) {
    SCOPED_TRACE(made.what);
    const Imported imported = Import(made.foreign, original);
    EXPECT_EQ(imported.status, KitStatus::Done) << imported.errors;
    EXPECT_EQ(imported.patch, MadeFor(made.result, original));
  }
}

// The result's CRC32 is proved once make has read it all, by when a long
// patch's records would have begun to go out.
TEST(ImportTest, AResultOfAnotherCrc32LeavesNothingWrittenHoweverLongThePatch) {
  // 1 MiB is four of the blocks make reads, and the changed bytes all lie in the first, so they
  // are known well before the result has been read to its end.
  constexpr std::size_t kSize = std::size_t{1} << 20;
  const std::string original = SteppedBytes(kSize);
  const std::uint32_t crc = Crc32Of(original);
  constexpr std::size_t kChanged = 100000;
  // Both patches give the original's CRC32 for their output as well, though they rewrite its first
  // 100000 bytes. The check of the input therefore passes, and the one of the result has to fail.
  const std::vector<std::string> patches = {
      Ups(kSize, kSize, UpsHunk(0, std::string(kChanged, '\x01')), crc, crc),
      Bps(kSize, kSize,
          BpsAction(1, kChanged) + std::string(kChanged, 'x') + BpsAction(0, kSize - kChanged), crc,
          crc),
  };
  for (const std::string& foreign : patches) {
    const Imported imported = Import(foreign, original);
    EXPECT_EQ(imported.status, KitStatus::Failed);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // message begins with the text; the digits after it are left open.
    EXPECT_EQ(imported.errors.rfind("hexmend-kit: F makes a file with CRC32 ", 0), 0u)
        << imported.errors;
    EXPECT_EQ(imported.patch, "");
  }
}

struct Refused {
  const char* what;
  std::string foreign;
  KitStatus status;
  std::string message;  // after "hexmend-kit: "
};

TEST(ImportTest, RefusesWhatThePatchCannotSayAndDamageWithNothingWritten) {
  const std::uint32_t crc = Crc32Of(kOriginal);
  const std::string other = Crc32Hex("another file");
  const std::string mine = Crc32Hex(kOriginal);
  std::string badCrc = Ups(64, 64, UpsHunk(0, "\x01"), crc, crc);
  // Byte 5 is the output's size: the mark takes four bytes, and 64 fits in one byte for each size.
  // The flipped bit turns 64 into 0, yet the case expects the patch's own CRC32 to be blamed, so
  // that check has to come before the sizes are used.
  badCrc[5] ^= 0x40;
  // Each CRC32 right: the actions alone are wrong.
  const auto bps = [&](const std::string& actions) { return Bps(64, 64, actions, crc, crc); };
  // 45 4F 46 are the letters EOF, so a record at that offset reads as the marker, and its 2 size
  // bytes, 1 data byte and the real marker are the 6 that follow; for EEOF it is 2 + 1 + 4 = 7.
  // Ten bytes at 60 make a file of 70. The UPS hunk past the end skips 64, which is allowed, and
  // fails on its first XOR byte. The BPS copy of 8 from 60 would need source bytes up to 68.
  const std::vector<Refused> cases = {
      {"not a patch", "HEXMEND\r\n", KitStatus::BadPatch, "F: not an IPS, UPS or BPS patch"},
      {"a record past the end", Ips(IpsRecord(60, "ABCDEFGHIJ")), KitStatus::Failed,
       "F makes a file of 70 bytes from o.bin's 64: a patch cannot change a file's size"},
      {"a cut to another size", "PATCH" + IpsRecord(1, "A") + "EOF" + BigEndian(60, 3),
       KitStatus::Failed,
       "F makes a file of 60 bytes from o.bin's 64: a patch cannot change a file's size"},
      {"a record at 454F46 as a careless writer puts it",
       "PATCH" + IpsRecord(0x454F46, "A") + "EOF", KitStatus::BadPatch,
       "F: 6 bytes follow its EOF marker: a record at 454F46 cannot be told from the end"},
      {"IPS32's record at 45454F46", "IPS32" + IpsRecord(0x45454F46, "A", 4) + "EEOF",
       KitStatus::BadPatch,
       "F: 7 bytes follow its EEOF marker: a record at 45454F46 cannot be told from the end"},
      {"IPS cut short", "PATCH" + IpsRecord(1, "AB").substr(0, 6), KitStatus::BadPatch,
       "F: cut short: the record at 000001 ends past its end"},
      {"IPS with no end", "PATCH" + IpsRecord(1, "AB"), KitStatus::BadPatch,
       "F: cut short: no EOF marker ends its records"},
      {"UPS for another file", Ups(64, 64, "", Crc32Of("another file"), Crc32Of("another")),
       KitStatus::Failed, "F was made for a file with CRC32 " + other + "; o.bin's is " + mine},
      {"UPS for a file of another size with its CRC32", Ups(60, 64, "", crc, Crc32Of("another")),
       KitStatus::Failed, "F was made for a file of 60 bytes; o.bin has 64"},
      {"UPS of another size", Ups(64, 65, "", crc, crc), KitStatus::Failed,
       "F makes a file of 65 bytes from o.bin's 64: a patch cannot change a file's size"},
      {"UPS whose result is not its output", Ups(64, 64, UpsHunk(0, "\x01"), crc, crc),
       KitStatus::Failed,
       "F makes a file with CRC32 " +
           Crc32Hex(With(kOriginal, 0, std::string(1, kOriginal[0] ^ 1))) +
           " from o.bin, not the " + mine + " it gives"},
      {"UPS whose own CRC32 is wrong", badCrc, KitStatus::BadPatch,
       "F: its bytes have CRC32 " + Crc32Hex(badCrc.substr(0, badCrc.size() - 4)) + ", not the " +
           Crc32Hex(
               With(badCrc, 5, std::string(1, badCrc[5] ^ 0x40)).substr(0, badCrc.size() - 4)) +
           " it gives"},
      {"UPS too short to be one", "UPS1" + Number(1), KitStatus::BadPatch,
       "F: cut short: 5 bytes cannot hold its sizes and CRC32s"},
      {"UPS hunk past the end", Ups(64, 64, UpsHunk(64, "\x01"), crc, crc), KitStatus::BadPatch,
       "F: a hunk changes bytes past the 64 bytes of the file"},
      {"BPS for another file", Bps(64, 64, BpsAction(0, 64), Crc32Of("another file"), crc),
       KitStatus::Failed, "F was made for a file with CRC32 " + other + "; o.bin's is " + mine},
      {"BPS for a file of another size with its CRC32", Bps(65, 64, BpsAction(0, 64), crc, crc),
       KitStatus::Failed, "F was made for a file of 65 bytes; o.bin has 64"},
      {"BPS of another size", Bps(64, 66, BpsAction(0, 64), crc, crc), KitStatus::Failed,
       "F makes a file of 66 bytes from o.bin's 64: a patch cannot change a file's size"},
      {"BPS with a number past the end", bps(BpsAction(0, 63) + "\x01"), KitStatus::BadPatch,
       "F: a number runs past the end: an action"},
      {"BPS copying what is not written", bps(BpsAction(3, 4) + BpsMove(0) + BpsAction(0, 60)),
       KitStatus::BadPatch, "F: a copy reads bytes of the target not written yet"},
      {"BPS reading past the source", bps(BpsAction(2, 8) + BpsMove(60) + BpsAction(0, 56)),
       KitStatus::BadPatch, "F: a copy reads past the end of the source"},
      {"BPS writing past the end", bps(BpsAction(0, 60) + BpsAction(1, 8) + "abcdefgh"),
       KitStatus::BadPatch, "F: an action at byte 60 writes past the 64 bytes of the target"},
      {"BPS making too few bytes", bps(BpsAction(0, 10)), KitStatus::BadPatch,
       "F: its actions write 10 of the 64 bytes of the target"},
      {"BPS with bytes cut short", bps(BpsAction(1, 8) + "ab"), KitStatus::BadPatch,
       "F: cut short: bytes to write run past the end of its actions"},
  };
  for (const Refused& refused : cases) {
    SCOPED_TRACE(refused.what);
    const Imported imported = Import(refused.foreign);
    EXPECT_EQ(imported.status, refused.status);
    // The whole text is compared, so a second message or a missing line end fails the case too.
    EXPECT_EQ(imported.errors, "hexmend-kit: " + refused.message + "\n");
    EXPECT_EQ(imported.patch, "");
  }
}

}  // namespace
}  // namespace hexmend::kit
