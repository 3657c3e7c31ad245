// Export of hexmend patches: the bytes of each format as its layout gives
// them, written out here, and every refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/commands/export_patch.h"
#include "kit/commands/make_patch.h"
#include "tests/foreign_patches.h"
#include "tests/memory_file_system.h"
#include "tests/patch_files.h"
#include "tests/string_output.h"

namespace hexmend::kit {
namespace {

using namespace hexmend::testing;

const std::string kOriginal = SteppedBytes(64);

std::string Hex(char byte) {
  static const char digits[] = "0123456789ABCDEF";
  const auto value = static_cast<unsigned char>(byte);
  return {digits[value >> 4], digits[value & 15]};
}

struct Exported {
  KitStatus status;
  std::string bytes;
  std::string errors;
};

struct Files {
  MemoryFileSystem files;
  Files(const std::string& patch, const std::string& original) {
    files.AddFile("p.hxp", patch);
    files.AddFile("o.bin", original);
  }
  Exported Export(ForeignFormat format, bool from) {
    StringOutput out;
    StringOutput errors;
    ExportRequest request{"p.hxp", format,
                          from ? std::optional<std::string>("o.bin") : std::nullopt};
    const KitStatus status = ExportPatch(request, files, out, errors);
    EXPECT_EQ(files.OpenCount(), 0);
    return {status, out.Text(), errors.Text()};
  }
};

Exported Export(const std::string& patch, ForeignFormat format, bool from,
                const std::string& original = kOriginal) {
  Files files(patch, original);
  return files.Export(format, from);
}

// make's patch of the two files.
std::string Made(const std::string& original, const std::string& modified, bool sums = false) {
  MemoryFileSystem files;
  files.AddFile("o.bin", original);
  files.AddFile("m.bin", modified);
  StringOutput patch;
  StringOutput errors;
  EXPECT_EQ(MakePatch({"o.bin", "m.bin", "p", {}, sums}, files, patch, errors), KitStatus::Done);
  return patch.Text();
}

std::string Header(std::size_t size) {
  return PatchText({"HEXMEND patch", "p", "o.bin", std::to_string(size)});
}

// A byte changed over a gap of one kept byte, a run of one value, a record
// chained on an earlier one, and a record that changes nothing.
const std::string kPatch =
    Header(64) +
    PatchText({"OFS: 2",
               "OLD: " + Hex(kOriginal[2]) + " " + Hex(kOriginal[3]) + " " + Hex(kOriginal[4]),
               "NEW: 41 " + Hex(kOriginal[3]) + " 42", "OFS: 14",
               "OLD: " +
                   [] {
                     std::string old;
                     for (int i = 20; i < 30; ++i) old += Hex(kOriginal[i]) + " ";
                     return old.substr(0, old.size() - 1);
                   }(),
               "NEW: 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A", "OFS: 28", "OLD: " + Hex(kOriginal[40]),
               "NEW: 43", "OFS: 28", "OLD: 43", "NEW: 44", "OFS: 32", "OLD: " + Hex(kOriginal[50]),
               "NEW: " + Hex(kOriginal[50])});
std::string Result() {
  std::string result = kOriginal;
  result[2] = 'A';
  result[4] = 'B';
  result.replace(20, 10, 10, 'Z');
  result[40] = 'D';
  return result;
}

const std::string kIpsNote =
    "hexmend-kit: note: IPS keeps no old bytes, size or sums: the patch written writes into any "
    "file it is given\n";

TEST(ExportTest, WritesEachFormatsBytes) {
  const std::string result = Result();
  const std::uint32_t before = Crc32Of(kOriginal);
  const std::uint32_t after = Crc32Of(result);
  const auto xors = [&](std::size_t from, std::size_t to) {
    std::string bytes;
    for (std::size_t i = from; i < to; ++i) bytes += static_cast<char>(kOriginal[i] ^ result[i]);
    return bytes;
  };
  struct Case {
    ForeignFormat format;
    bool from;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {ForeignFormat::Ips, false,
       Ips(IpsRecord(2, std::string("A") + kOriginal[3] + "B") + IpsRun(20, 10, 'Z') +
           IpsRecord(40, "D"))},
      {ForeignFormat::Ips32, true,
       Ips32(IpsRecord(2, std::string("A") + kOriginal[3] + "B", 4) + IpsRun(20, 10, 'Z', 4) +
             IpsRecord(40, "D", 4))},
      {ForeignFormat::Ups, true,
       Ups(64, 64,
           UpsHunk(2, xors(2, 3)) + UpsHunk(0, xors(4, 5)) + UpsHunk(14, xors(20, 30)) +
               UpsHunk(9, xors(40, 41)),
           before, after)},
      {ForeignFormat::Bps, true,
       Bps(64, 64,
           BpsAction(0, 2) + BpsAction(1, 1) + "A" + BpsAction(0, 1) + BpsAction(1, 1) + "B" +
               BpsAction(0, 15) + BpsAction(1, 10) + std::string(10, 'Z') + BpsAction(0, 10) +
               BpsAction(1, 1) + "D" + BpsAction(0, 23),
           before, after)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FormatName(c.format)));
    const Exported exported = Export(kPatch, c.format, c.from);
    EXPECT_EQ(exported.status, KitStatus::Done) << exported.errors;
    EXPECT_EQ(exported.bytes, c.bytes);
    const bool ips = c.format == ForeignFormat::Ips || c.format == ForeignFormat::Ips32;
    EXPECT_EQ(exported.errors, ips ? (c.format == ForeignFormat::Ips
                                          ? kIpsNote
                                          : "hexmend-kit: note: IPS32" + kIpsNote.substr(22))
                                   : "");
  }
}

// Two records with four bytes between that no record covers: one record
// costs a byte less where ORIGINAL gives those bytes, and two without it.
TEST(ExportTest, JoinsIpsRecordsAcrossAGapOriginalGives) {
  const std::string patch =
      Header(64) + PatchText({"OFS: 8", "OLD: " + Hex(kOriginal[8]), "NEW: 61", "OFS: D",
                              "OLD: " + Hex(kOriginal[13]), "NEW: 62"});
  EXPECT_EQ(Export(patch, ForeignFormat::Ips, true).bytes,
            Ips(IpsRecord(8, "a" + kOriginal.substr(9, 4) + "b")));
  EXPECT_EQ(Export(patch, ForeignFormat::Ips, false).bytes,
            Ips(IpsRecord(8, "a") + IpsRecord(13, "b")));
  // Five bytes cost as much as a record's head: two records.
  const std::string wider =
      Header(64) + PatchText({"OFS: 8", "OLD: " + Hex(kOriginal[8]), "NEW: 61", "OFS: E",
                              "OLD: " + Hex(kOriginal[14]), "NEW: 62"});
  EXPECT_EQ(Export(wider, ForeignFormat::Ips, true).bytes,
            Ips(IpsRecord(8, "a") + IpsRecord(14, "b")));
}

// A record must never start at 454F46, whose offset reads as "EOF": it
// starts a byte earlier with that byte's value, from the records or from
// ORIGINAL. Runs split at 65535, and offsets past 16 MiB need IPS32.
TEST(ExportTest, KeepsIpsRecordsReadable) {
  constexpr std::size_t kTrap = 0x454F46;
  const std::string original = SteppedBytes(kTrap + 8);
  std::string lone = original;
  lone[kTrap] = 'X';
  const std::string trapped = Made(original, lone);
  const Exported without = Export(trapped, ForeignFormat::Ips, false, original);
  EXPECT_EQ(without.status, KitStatus::Failed);
  EXPECT_EQ(without.errors,
            "hexmend-kit: p.hxp: a record at 454F46 would read as the end marker; starting it at "
            "454F45 takes that byte: give --from ORIGINAL\n");
  EXPECT_EQ(without.bytes, "");
  const Exported with = Export(trapped, ForeignFormat::Ips, true, original);
  EXPECT_EQ(with.status, KitStatus::Done) << with.errors;
  EXPECT_EQ(with.bytes, Ips(IpsRecord(kTrap - 1, std::string{original[kTrap - 1], 'X'})));
  // A record that gives the byte before, unchanged, needs no ORIGINAL.
  const std::string given =
      Header(original.size()) +
      PatchText({"OFS: 454F45", "OLD: " + Hex(original[kTrap - 1]) + " " + Hex(original[kTrap]),
                 "NEW: " + Hex(original[kTrap - 1]) + " 58"});
  EXPECT_EQ(Export(given, ForeignFormat::Ips, false, original).bytes, with.bytes);
  // Bytes changed from there on go in that one record.
  std::string several = original;
  several.replace(kTrap, 4, "WXYZ");
  EXPECT_EQ(Export(Made(original, several), ForeignFormat::Ips, true, original).bytes,
            Ips(IpsRecord(kTrap - 1, original[kTrap - 1] + std::string("WXYZ"))));

  // Zeros, so that every byte the records change differs and make covers all.
  std::string runs(0x1000010, '\0');
  const std::string large = runs;
  runs.replace(16, 70000, 70000, 'R');
  for (std::size_t i = 0; i < 65537; ++i) runs[0x10000 * 3 + i] = static_cast<char>(i * 13 | 1);
  runs[0x1000001] = 'Q';
  const std::string patch = Made(large, runs);
  const Exported ips = Export(patch, ForeignFormat::Ips, false, large);
  EXPECT_EQ(ips.status, KitStatus::Failed);
  EXPECT_EQ(ips.errors,
            "hexmend-kit: p.hxp: the patch changes bytes at 01000001, past the FFFFFF an IPS patch "
            "reaches: use --format ips32\n");
  const Exported ips32 = Export(patch, ForeignFormat::Ips32, false, large);
  ASSERT_EQ(ips32.status, KitStatus::Done) << ips32.errors;
  const std::string literal = runs.substr(0x30000, 65537);
  EXPECT_EQ(
      ips32.bytes,
      Ips32(IpsRun(16, 65535, 'R', 4) + IpsRun(16 + 65535, 70000 - 65535, 'R', 4) +
            IpsRecord(0x30000, literal.substr(0, 65535), 4) +
            IpsRecord(0x30000 + 65535, literal.substr(65535), 4) + IpsRecord(0x1000001, "Q", 4)));
}

TEST(ExportTest, ProvesOriginalIsThePatchsFile) {
  const auto refused = [](const std::string& patch, const std::string& original) {
    const Exported exported = Export(patch, ForeignFormat::Ups, true, original);
    EXPECT_EQ(exported.status, KitStatus::WrongOriginal);
    EXPECT_EQ(exported.bytes, "");
    return exported.errors;
  };
  std::string other = kOriginal;
  other[2] = 'w';
  EXPECT_EQ(refused(kPatch, other),
            "hexmend-kit: o.bin is not the file p.hxp was made for: line 5: offset 2: mismatch: "
            "expected " +
                Hex(kOriginal[2]) + " " + Hex(kOriginal[3]) + " " + Hex(kOriginal[4]) +
                ", found 77 " + Hex(kOriginal[3]) + " " + Hex(kOriginal[4]) + "\n");
  EXPECT_EQ(refused(kPatch, kOriginal + "x"),
            "hexmend-kit: o.bin is not the file p.hxp was made for: it has 65 bytes, the patch "
            "expects 64\n");
  // The records' old bytes stand in this one, but the seal names another.
  std::string sealedFor = kOriginal;
  sealedFor[60] = 'v';
  std::string modified = sealedFor;
  modified[1] = 'M';
  EXPECT_EQ(refused(Made(sealedFor, modified, true), kOriginal),
            "hexmend-kit: o.bin is not the file p.hxp was made for: its SHA-256 is not the one the "
            "patch was sealed with\n");

  // Without ORIGINAL, a record whose old bytes are not what the one before
  // left applies to no file.
  const std::string contradicting =
      Header(64) + PatchText({"OFS: 1", "OLD: " + Hex(kOriginal[1]) + " " + Hex(kOriginal[2]),
                              "NEW: 41 42", "OFS: 2", "OLD: 43", "NEW: 44"});
  const Exported selfContradicting = Export(contradicting, ForeignFormat::Ips, false);
  EXPECT_EQ(selfContradicting.status, KitStatus::BadPatch);
  EXPECT_EQ(selfContradicting.errors,
            "hexmend-kit: p.hxp: offset 2: a record's old bytes contradict the records before "
            "it\n");
  EXPECT_EQ(selfContradicting.bytes, "");

  for (const ForeignFormat format : {ForeignFormat::Ups, ForeignFormat::Bps}) {
    const Exported exported = Export(kPatch, format, false);
    EXPECT_EQ(exported.status, KitStatus::Usage);
    EXPECT_EQ(exported.errors, "hexmend-kit: --format " +
                                   std::string(format == ForeignFormat::Ups ? "ups" : "bps") +
                                   " needs --from ORIGINAL: the patch carries the CRC32s of the "
                                   "file before and after\n");
  }
}

}  // namespace
}  // namespace hexmend::kit
