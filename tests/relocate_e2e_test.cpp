// hexmend-kit relocate run as a user runs it: a 64 KiB random file with
// 12-byte changes at 1000, 8000 and C000, and versions of it with bytes
// inserted, removed and copied. Each case asserts the exact report, the
// status, the written patch byte for byte and what hexmend makes of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/kit_process.h"
#include "tests/patch_files.h"
#include "tests/pty_run.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

// The standard fixes mt19937's sequence, so a seed gives the same bytes on every platform and the
// offsets and counts expected below hold everywhere. Each draw gives one byte, its low 8 bits.
std::string Random(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Upper case, without leading zeros or a 0x prefix: 0x8000 gives "8000". OFS lines and reports
// share this form, and callers that need the prefix add it themselves.
std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

// The cast to unsigned char matters where char is signed: 0xF0 would be widened to FFFFFFF0, and
// the four-byte buffer would cut that to "FFF". No bytes give an empty list.
std::string HexList(const std::string& bytes) {
  std::string list;
  for (const char byte : bytes) {
    char item[4];
    std::snprintf(item, sizeof item, "%02X", static_cast<unsigned char>(byte));
    list += (list.empty() ? "" : " ") + std::string(item);
  }
  return list;
}

// Objects at namespace scope are built in the order they are defined here, so this must stay above
// kThree, which is made from it.
const std::string kV1 = Random(65536, 20261224);

// The three lines of a record that turns `before` into `after` at `at`.
std::vector<std::string> Record(std::uint64_t at, const std::string& before,
                                const std::string& after) {
  // The offset comes first, then the old and the new bytes. With three lines to a record, the line
  // numbers in the reports step by 3.
  return {"OFS: " + Hex(at), "OLD: " + HexList(before), "NEW: " + HexList(after)};
}

// A record changing `count` bytes of a version (the first one unless named)
// at `at`.
std::vector<std::string> Change(std::uint64_t at, std::size_t count,
                                const std::string& version = kV1) {
  // The old bytes are taken from the version itself, so the record fits that version and no other
  // unless the bytes there are alike.
  std::string after = version.substr(at, count);
  // XOR with a nonzero constant changes every byte, so old and new bytes differ at each position.
  // Edited uses the same constant to make the file this record leads to, and the two must change
  // together.
  for (char& byte : after) byte = static_cast<char>(byte ^ 0x5A);
  return Record(at, version.substr(at, count), after);
}

// Random bytes of two values only: as distinct as any data where a record's
// context is compared, but no four of them hold three values, so nothing of
// them maps one file into the other.
std::string TwoValued(std::size_t size, std::uint32_t seed) {
  // Only the lowest bit of each random byte counts: odd gives 0x11, even gives 0x22.
  std::string bytes = Random(size, seed);
  for (char& byte : bytes) byte = (byte & 1) != 0 ? '\x11' : '\x22';
  return bytes;
}

// The bytes with the one at each position swapped for the other value.
std::string Flipped(std::string bytes, const std::vector<std::size_t>& at) {
  // 0x11 ^ 0x33 is 0x22 and the reverse, which keeps TwoValued data two-valued. On other data it
  // still makes the byte differ from what it was, which is what ends a stretch of agreeing
  // context.
  for (const std::size_t i : at) bytes[i] = static_cast<char>(bytes[i] ^ 0x33);
  return bytes;
}

std::string Patch(const std::vector<std::vector<std::string>>& records) {
  std::vector<std::string> lines = {"HEXMEND patch", "Relocated", "T.BIN", "65536"};
  for (const auto& record : records) lines.insert(lines.end(), record.begin(), record.end());
  return PatchText(lines);
}

// The patch with the text of some lines, counted from 1, replaced.
std::string WithLines(const std::string& patch,
                      const std::vector<std::pair<int, std::string>>& by) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < patch.size();) {
    // Every line of the patch, the last too, has to end in CR LF. Without it find gives npos, end
    // + 2 wraps round to 1 and the loop starts over near the front.
    const std::size_t end = patch.find("\r\n", at);
    lines.push_back(patch.substr(at, end - at));
    at = end + 2;
  }
  // Lines are replaced and none is added or dropped, so all the numbers in one list refer to the
  // patch as it was passed in.
  for (const auto& [line, text] : by) lines[static_cast<std::size_t>(line - 1)] = text;
  return PatchText(lines);
}

std::string Inserted(const std::string& bytes, std::size_t at, std::size_t count) {
  std::string result = bytes;
  // The seed comes from place and length, so the same insertion gives the same bytes in each test,
  // while the two nested ones below, with sums 0xA300 and 0x900, get different bytes.
  result.insert(at, Random(count, static_cast<std::uint32_t>(at + count)));
  return result;
}

std::string Removed(const std::string& bytes, std::size_t at, std::size_t count) {
  std::string result = bytes;
  result.erase(at, count);
  return result;
}

const std::string kThree = Patch({Change(0x1000, 12), Change(0x8000, 12), Change(0xC000, 12)});

// The lines the report opens with, before the first record's. The line naming the original is
// expected only when the case passes --from V1.BIN; other originals need their own text.
std::string Head(std::size_t size, bool original = false) {
  return "patch: p.hxp\ntarget: R.BIN\nexpected size: 65536, actual size: " + std::to_string(size) +
         "\n" + (original ? "original: V1.BIN\n" : "");
}

// One run of relocate and all it must give. In the cases that use it, status 0 goes with every
// record placed, 1 with at least one refused, and 3 with a patch whose records contradict each
// other.
struct RelocateCase {
  const char* name;
  std::string target;
  std::string patch;
  std::vector<std::string> options;
  int exitStatus;
  std::string report;
  std::optional<std::string> written;  // nothing written where absent
};

// Google Test makes a new fixture for each TEST_F, so no files pass from one test to another.
// Within a test the directory is shared: a file written before the cases, such as V2.BIN, stays
// there for all of them.
class RelocateTest : public ::testing::Test {
 protected:
  // All inputs are written anew for each case because ExpectHexmendApplies lets hexmend change
  // R.BIN in place. V1.BIN is there even when the case does not name it with --from.
  KitResult Relocate(const RelocateCase& c) {
    WriteFile(dir_ / "V1.BIN", kV1);
    WriteFile(dir_ / "R.BIN", c.target);
    WriteFile(dir_ / "p.hxp", c.patch);
    // An output that already exists shows whether a refused run leaves it alone, and it also
    // clears what the case before wrote.
    WriteFile(dir_ / "out.hxp", "old text");
    // -t sets the file name on the third line of the written patch, which is why the expected
    // patches say R.BIN and not T.BIN, and why hexmend then works on R.BIN.
    std::vector<std::string> arguments = {"relocate", "p.hxp", "R.BIN", "-o",
                                          "out.hxp",  "-t",    "R.BIN"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    return RunKit(dir_, arguments);
  }

  // What hexmend makes of the written patch: the target with each record's
  // new bytes at its place.
  void ExpectHexmendApplies(const std::string& written, const std::string& target) {
    // The expected file is worked out from the patch text alone, with no help from the tools under
    // test. Records are taken in file order, so where two overlap the later one wins, as with the
    // chained records.
    std::string expected = target;
    for (std::size_t at = written.find("OFS: "); at != std::string::npos;
         at = written.find("OFS: ", at + 1)) {
      // Eight characters may reach past the line's end, as in "1100", CR, LF, "OL". stoul stops at
      // the CR, the first character that is no hex digit, so the offset is still 0x1100.
      const std::size_t offset = std::stoul(written.substr(at + 5, 8), nullptr, 16);
      const std::size_t fresh = written.find("NEW: ", at) + 5;
      const std::string list = written.substr(fresh, written.find('\r', fresh) - fresh);
      // Each byte takes two digits and a space, but the last has no space. Twelve bytes make 35
      // characters, so i runs from 0 to 11, as 33 is below 35 and 36 is not.
      for (std::size_t i = 0; i * 3 < list.size(); ++i)
        expected[offset + i] = static_cast<char>(std::stoi(list.substr(i * 3, 2), nullptr, 16));
    }
    // The patch is checked by itself first, so a badly formed one shows up here and not only as a
    // failed hexmend run.
    const KitResult check = RunKit(dir_, {"check", "out.hxp"});
    EXPECT_EQ(check.exitStatus, 0) << check.out;
    const RunResult run = RunPiped(dir_.Path(), {"out.hxp"}, "y");
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    // A plain comparison inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both 64
    // KiB files.
    EXPECT_TRUE(ReadFile(dir_ / "R.BIN") == expected);
  }

  // Each case's report, status and written patch, and hexmend applying it.
  void ExpectCases(const std::vector<RelocateCase>& cases) {
    // A failed expectation does not end the loop, and the trace names the case it belongs to.
    for (const RelocateCase& c : cases) {
      SCOPED_TRACE(c.name);
      const KitResult result = Relocate(c);
      EXPECT_EQ(result.exitStatus, c.exitStatus);
      // The whole of standard error is compared, so a line too many or in another order fails as
      // well. Standard output has to be empty because the patch goes to the file named by -o.
      EXPECT_EQ(result.err, c.report);
      EXPECT_EQ(result.out, "");
      const std::string written = ReadFile(dir_ / "out.hxp");
      // Whether a patch is expected depends on this field and not on the status: a --partial run
      // with a refused record ends with 1 and still writes one.
      if (!c.written) {
        EXPECT_EQ(written, "old text");
        continue;
      }
      EXPECT_EQ(written, *c.written);
      ExpectHexmendApplies(written, c.target);
    }
  }

  ScratchDir dir_;
};

TEST_F(RelocateTest, FindsEachRecordAgainOrSaysWhyNot) {
  const std::string header = Inserted(kV1, 0, 256);
  const std::string appended = kV1 + kV1.substr(0x7FF8, 28);
  const std::string eight = Patch({Change(0x8000, 12)});
  const std::string lone = Patch({Change(0x4000, 2)});
  const std::string fours = Patch({Change(0x3000, 4), Change(0x3014, 1), Change(0x3025, 1),
                                   Change(0x3036, 1), Change(0x3047, 1)});
  const std::string between = Patch({Change(0x2000, 12), Change(0x2020, 1), Change(0x2040, 12)});
  const std::string apart = Patch({Change(0x1000, 12), Change(0x8000, 2), Change(0xC000, 12)});
  std::string chainedNew = kV1.substr(0x1004, 4);
  for (char& byte : chainedNew) byte = static_cast<char>(byte ^ 0x33);
  const std::vector<std::string> first = Change(0x1000, 12);
  const std::string firstNew = first[2].substr(5);
  std::string afterFirst = kV1.substr(0x1004, 4);
  for (char& byte : afterFirst) byte = static_cast<char>(byte ^ 0x5A);
  const std::string chained = Patch({first, Record(0x1004, afterFirst, chainedNew)});
  const std::string contradicting =
      Patch({first, Record(0x1004, kV1.substr(0x1004, 4), chainedNew)});
  const auto moved = [](int line, std::uint64_t at, std::uint64_t to, const std::string& how) {
    const bool later = to > at;
    return "line " + std::to_string(line) + ": offset " + Hex(at) + ": moved to " + Hex(to) +
           " (0x" + Hex(later ? to - at : at - to) + " bytes " + (later ? "later" : "earlier") +
           ", " + how + ")\n";
  };
  const auto inPlace = [](int line, std::uint64_t at, const std::string& how) {
    return "line " + std::to_string(line) + ": offset " + Hex(at) + ": in place (" + how + ")\n";
  };
  const auto refused = [](int line, std::uint64_t at, const std::string& why) {
    return "line " + std::to_string(line) + ": offset " + Hex(at) + ": refused: " + why + "\n";
  };
  // A group moved by its own bytes alone, which nothing else confirms.
  const auto alone = [](int bytes, std::uint64_t at, std::uint64_t away) {
    return "only its own " + std::to_string(bytes) + " bytes agree, at " + Hex(at) + " (0x" +
           Hex(away) + " bytes away); --from ORIGINAL would confirm it";
  };
  const std::string tooShort =
      "too short: at best 4 bytes agree; --from ORIGINAL would give context";
  const std::string notFound =
      "not found: the old bytes stand nowhere in TARGET (the code there changed; see show PATCH "
      "TARGET)";
  const std::string relocated = "verdict: relocated\n";
  const std::string notRelocated = "verdict: refused\n";
  const std::vector<RelocateCase> cases = {
      {"a header inserted",
       header,
       kThree,
       {},
       0,
       Head(65792) + moved(5, 0x1000, 0x1100, "12 bytes agree") +
           moved(8, 0x8000, 0x8100, "12 bytes agree") +
           moved(11, 0xC000, 0xC100, "12 bytes agree") +
           "records: 3, in place: 0, moved: 3, refused: 0\n" + relocated,
       WithLines(
           kThree,
           {{3, "R.BIN"}, {4, "65792"}, {5, "OFS: 1100"}, {8, "OFS: 8100"}, {11, "OFS: C100"}})},
      {"a block inserted between records",
       Inserted(kV1, 0x5000, 0x200),
       kThree,
       {},
       0,
       Head(66048) + inPlace(5, 0x1000, "12 bytes agree") +
           moved(8, 0x8000, 0x8200, "12 bytes agree") +
           moved(11, 0xC000, 0xC200, "12 bytes agree") +
           "records: 3, in place: 1, moved: 2, refused: 0\n" + relocated,
       WithLines(kThree, {{3, "R.BIN"}, {4, "66048"}, {8, "OFS: 8200"}, {11, "OFS: C200"}})},
      {"a block removed",
       Removed(kV1, 0x4000, 0x300),
       kThree,
       {},
       0,
       Head(64768) + inPlace(5, 0x1000, "12 bytes agree") +
           moved(8, 0x8000, 0x7D00, "12 bytes agree") +
           moved(11, 0xC000, 0xBD00, "12 bytes agree") +
           "records: 3, in place: 1, moved: 2, refused: 0\n" + relocated,
       WithLines(kThree, {{3, "R.BIN"}, {4, "64768"}, {8, "OFS: 7D00"}, {11, "OFS: BD00"}})},
      {"a record's region removed",
       Removed(kV1, 0x7F00, 0x200),
       kThree,
       {},
       1,
       Head(65024) + inPlace(5, 0x1000, "12 bytes agree") + refused(8, 0x8000, notFound) +
           refused(11, 0xC000, alone(12, 0xBE00, 0x200)) +
           "records: 3, in place: 1, moved: 0, refused: 2\n" + notRelocated,
       std::nullopt},
      {"a copy of a record's surroundings appended: its neighbours decide",
       appended,
       kThree,
       {},
       0,
       Head(65564) + inPlace(5, 0x1000, "12 bytes agree") +
           inPlace(8, 0x8000, "between neighbours") + inPlace(11, 0xC000, "12 bytes agree") +
           "records: 3, in place: 3, moved: 0, refused: 0\n" + relocated,
       WithLines(kThree, {{3, "R.BIN"}, {4, "65564"}})},
      {"the copied record alone is ambiguous",
       appended,
       eight,
       {},
       1,
       Head(65564) +
           refused(5, 0x8000,
                   "ambiguous: 2 places agree on 12 bytes: 8000, 10008; --from "
                   "ORIGINAL would tell them apart") +
           "records: 1, in place: 0, moved: 0, refused: 1\n" + notRelocated,
       std::nullopt},
      {"the copied record with the original is placed",
       appended,
       eight,
       {"--from", "V1.BIN"},
       0,
       Head(65564, true) + inPlace(5, 0x8000, "76 bytes agree") +
           "records: 1, in place: 1, moved: 0, refused: 0\n" + relocated,
       WithLines(eight, {{3, "R.BIN"}, {4, "65564"}})},
      {"a lone 2-byte record is too short to search",
       header,
       lone,
       {},
       1,
       Head(65792) + refused(5, 0x4000, "too short to search; --from ORIGINAL would give context") +
           "records: 1, in place: 0, moved: 0, refused: 1\n" + notRelocated,
       std::nullopt},
      {"a lone 2-byte record with the original",
       header,
       lone,
       {"--from", "V1.BIN"},
       0,
       Head(65792, true) + moved(5, 0x4000, 0x4100, "66 bytes agree") +
           "records: 1, in place: 0, moved: 1, refused: 0\n" + relocated,
       WithLines(lone, {{3, "R.BIN"}, {4, "65792"}, {5, "OFS: 4100"}})},
      // One-byte records stand by chance anywhere: their bytes never add to
      // a seed's.
      {"a 4-byte record with four 1-byte neighbours",
       header,
       fours,
       {},
       1,
       Head(65792) + refused(5, 0x3000, tooShort) + refused(8, 0x3014, tooShort) +
           refused(11, 0x3025, tooShort) + refused(14, 0x3036, tooShort) +
           refused(17, 0x3047, tooShort) + "records: 5, in place: 0, moved: 0, refused: 5\n" +
           notRelocated,
       std::nullopt},
      {"a 1-byte record between two 12-byte ones",
       header,
       between,
       {},
       0,
       Head(65792) + moved(5, 0x2000, 0x2100, "24 bytes agree") +
           moved(8, 0x2020, 0x2120, "between neighbours") +
           moved(11, 0x2040, 0x2140, "24 bytes agree") +
           "records: 3, in place: 0, moved: 3, refused: 0\n" + relocated,
       WithLines(
           between,
           {{3, "R.BIN"}, {4, "65792"}, {5, "OFS: 2100"}, {8, "OFS: 2120"}, {11, "OFS: 2140"}})},
      {"neighbours that moved by different deltas",
       Inserted(Inserted(kV1, 0xA000, 0x300), 0x800, 0x100),
       apart,
       {},
       1,
       Head(66560) +
           refused(5, 0x1000, "its move (+0x100) disagrees with the records around it (+0x400)") +
           refused(8, 0x8000, "too short to search; --from ORIGINAL would give context") +
           refused(11, 0xC000, "its move (+0x400) disagrees with the records around it (+0x100)") +
           "records: 3, in place: 0, moved: 0, refused: 3\n" + notRelocated,
       std::nullopt},
      {"chained records move as one",
       header,
       chained,
       {"--window", "256"},
       0,
       Head(65792) + moved(5, 0x1000, 0x1100, "12 bytes agree") +
           moved(8, 0x1004, 0x1104, "12 bytes agree") +
           "records: 2, in place: 0, moved: 2, refused: 0\n" + relocated,
       WithLines(chained, {{3, "R.BIN"}, {4, "65792"}, {5, "OFS: 1100"}, {8, "OFS: 1104"}})},
      {"contradicting records",
       header,
       contradicting,
       {},
       3,
       Head(65792) + "line 8: offset 1004: its old bytes contradict the records before it\n",
       std::nullopt},
      {"a window too small",
       header,
       kThree,
       {"--window", "0xFF"},
       1,
       Head(65792) + refused(5, 0x1000, "not found within --window 255 bytes") +
           refused(8, 0x8000, "not found within --window 255 bytes") +
           refused(11, 0xC000, "not found within --window 255 bytes") +
           "records: 3, in place: 0, moved: 0, refused: 3\n" + notRelocated,
       std::nullopt},
      {"a window just enough",
       header,
       kThree,
       {"--window", "256"},
       0,
       Head(65792) + moved(5, 0x1000, 0x1100, "12 bytes agree") +
           moved(8, 0x8000, 0x8100, "12 bytes agree") +
           moved(11, 0xC000, 0xC100, "12 bytes agree") +
           "records: 3, in place: 0, moved: 3, refused: 0\n" + relocated,
       WithLines(
           kThree,
           {{3, "R.BIN"}, {4, "65792"}, {5, "OFS: 1100"}, {8, "OFS: 8100"}, {11, "OFS: C100"}})},
  };
  ExpectCases(cases);
}

// With the original, how it maps into the target rules out places its
// records cannot have, and where nothing maps, near ties and moves that the
// records around them contradict are refused.
TEST_F(RelocateTest, TheOriginalsMapAndTheRecordsAroundDecideOrRefuse) {
  // V2: the first version with 8 KiB that map nowhere around 8000, where the
  // record is; in the target, its place lost a byte of context on each side
  // (61 bytes agree) and copies of its surroundings with a little less
  // follow it.
  const std::string v2 = kV1.substr(0, 0x7000) + TwoValued(0x2000, 7) + kV1.substr(0x9000);
  WriteFile(dir_ / "V2.BIN", v2);
  const std::string own = Flipped(v2, {0x8000 - 20, 0x8000 + 12 + 30});
  const std::string copy60 = Flipped(v2.substr(0x7F00, 0x200), {0x100 - 21, 0x100 + 12 + 28});
  const std::string copy58 = Flipped(v2.substr(0x7F00, 0x200), {0x100 - 21, 0x100 + 12 + 26});
  const std::string near2 = own.substr(0, 0x8100) + copy60 + own.substr(0x8100);
  const std::string near3 = own.substr(0, 0x8100) + copy60 + copy58 + own.substr(0x8100);
  const std::string copy57 = Flipped(v2.substr(0x7F00, 0x200), {0x100 - 21, 0x100 + 12 + 25});
  const std::string near4 = own.substr(0, 0x8100) + copy60 + copy58 + copy57 + own.substr(0x8100);
  const std::string inV2 = Patch({Change(0x8000, 12, v2)});
  // The first version with its record's place alike, and a whole copy of
  // its surroundings appended: 76 bytes agree there, but not where the map
  // puts it.
  const std::string better =
      Flipped(kV1, {0x8000 - 20, 0x8000 + 12 + 30}) + kV1.substr(0x7F00, 0x200);
  // V3 maps nowhere: three records, the middle one's surroundings cut out
  // and appended, while the others moved a little.
  const std::string v3 = TwoValued(0x10000, 3);
  WriteFile(dir_ / "V3.BIN", v3);
  const std::string three =
      Patch({Change(0x2000, 12, v3), Change(0x5000, 12, v3), Change(0x8000, 12, v3)});
  const std::string cut =
      Removed(Inserted(v3, 0x1000, 0x100), 0x5000, 0x200) + v3.substr(0x4F00, 0x200);
  const auto head = [](std::size_t size, const char* original) {
    return "patch: p.hxp\ntarget: R.BIN\nexpected size: 65536, actual size: " +
           std::to_string(size) + "\noriginal: " + original + "\n";
  };
  const std::string refused1 = "records: 1, in place: 0, moved: 0, refused: 1\nverdict: refused\n";
  const std::string wider = "; a wider record (make --context) would tell them apart\n";
  const std::vector<RelocateCase> cases = {
      {"two places a few bytes apart",
       near2,
       inV2,
       {"--from", "V2.BIN"},
       1,
       head(near2.size(), "V2.BIN") +
           "line 5: offset 8000: refused: ambiguous: 2 places agree on 61 and 60 bytes: 8000, "
           "8200" +
           wider + refused1,
       std::nullopt},
      {"three places a few bytes apart",
       near3,
       inV2,
       {"--from", "V2.BIN"},
       1,
       head(near3.size(), "V2.BIN") +
           "line 5: offset 8000: refused: ambiguous: 3 places agree on 61, 60 and 58 bytes: 8000, "
           "8200, 8400" +
           wider + refused1,
       std::nullopt},
      {"four places a few bytes apart, among chance places of 8 bytes or more",
       near4,
       inV2,
       {"--from", "V2.BIN"},
       1,
       head(near4.size(), "V2.BIN") +
           "line 5: offset 8000: refused: ambiguous: at least 4 places agree on 61, 60, 58, ... "
           "bytes: 8000, 8200, 8400, ..." +
           wider + refused1,
       std::nullopt},
      {"a better place the map rules out",
       better,
       Patch({Change(0x8000, 12)}),
       {"--from", "V1.BIN"},
       0,
       head(better.size(), "V1.BIN") + "line 5: offset 8000: in place (61 bytes agree)\n" +
           "records: 1, in place: 1, moved: 0, refused: 0\nverdict: relocated\n",
       WithLines(Patch({Change(0x8000, 12)}), {{3, "R.BIN"}, {4, std::to_string(better.size())}})},
      {"a move the records around contradict",
       cut,
       three,
       {"--from", "V3.BIN"},
       1,
       head(cut.size(), "V3.BIN") +
           "line 5: offset 2000: moved to 2100 (0x100 bytes later, 76 bytes agree)\n"
           "line 8: offset 5000: refused: its move (+0xB000) disagrees with the records around it "
           "(-0x100 .. +0x100)\n"
           "line 11: offset 8000: moved to 7F00 (0x100 bytes earlier, 76 bytes agree)\n"
           "records: 3, in place: 0, moved: 2, refused: 1\nverdict: refused\n",
       std::nullopt},
  };
  ExpectCases(cases);
}

// The version with Change's edit of `count` bytes at each place made.
std::string Edited(std::string bytes, const std::vector<std::size_t>& at, std::size_t count) {
  // Applies the same XOR as Change, so a file edited at the offsets of a patch's records is that
  // file with the patch applied. The places must not overlap, or a byte changed twice would be
  // back at its old value.
  for (const std::size_t i : at) {
    for (std::size_t k = 0; k < count; ++k) bytes[i + k] = static_cast<char>(bytes[i + k] ^ 0x5A);
  }
  return bytes;
}

// A record whose new bytes stand where it goes, while its old bytes stand
// nowhere, is already applied: a refusal, named as such. With --partial the
// records placed are written all the same, without the rest.
TEST_F(RelocateTest, AppliedRecordsAreNamedAndPartialWritesThePlacedOnes) {
  const std::string applied = Edited(kV1, {0x1000, 0x8000, 0xC000}, 12);
  const std::string movedApplied = Inserted(applied, 0, 256);
  const std::string second = Edited(kV1, {0x8000}, 12);
  const std::vector<std::string> one = Change(0x1000, 12);
  const std::vector<std::string> two = Change(0x8000, 12);
  const std::vector<std::string> end = Change(0xC000, 12);
  std::vector<std::string> lines = {"HEXMEND patch", "Relocated", "T.BIN", "65536", "#one"};
  lines.insert(lines.end(), one.begin(), one.end());
  lines.insert(lines.end(), {"#two", "#two, more"});
  lines.insert(lines.end(), two.begin(), two.end());
  lines.insert(lines.end(), end.begin(), end.end());
  lines.push_back("#the end");
  const std::string commented = PatchText(lines);
  std::vector<std::string> kept = {"HEXMEND patch", "Relocated", "R.BIN", "65536", "#one"};
  kept.insert(kept.end(), one.begin(), one.end());
  kept.push_back("#left out: line 11 (already applied)");
  kept.insert(kept.end(), end.begin(), end.end());
  kept.push_back("#the end");
  const std::string allApplied =
      "records: 3, in place: 0, moved: 0, refused: 3, already applied: 3\n"
      "verdict: already applied\n";
  const std::string oneApplied =
      "line 5: offset 1000: in place (12 bytes agree)\n"
      "line 8: offset 8000: refused: already applied at 8000\n"
      "line 11: offset C000: in place (12 bytes agree)\n"
      "records: 3, in place: 2, moved: 0, refused: 1, already applied: 1\nverdict: refused\n";
  const std::vector<RelocateCase> cases = {
      {"every record applied",
       applied,
       kThree,
       {},
       1,
       Head(65536) + "line 5: offset 1000: refused: already applied at 1000\n" +
           "line 8: offset 8000: refused: already applied at 8000\n" +
           "line 11: offset C000: refused: already applied at C000\n" + allApplied,
       std::nullopt},
      {"every record applied where the original's map puts it",
       movedApplied,
       kThree,
       {"--from", "V1.BIN"},
       1,
       Head(65792, true) + "line 5: offset 1000: refused: already applied at 1100\n" +
           "line 8: offset 8000: refused: already applied at 8100\n" +
           "line 11: offset C000: refused: already applied at C100\n" + allApplied,
       std::nullopt},
      {"every record applied, --partial writes nothing",
       applied,
       kThree,
       {"--partial"},
       1,
       Head(65536) + "line 5: offset 1000: refused: already applied at 1000\n" +
           "line 8: offset 8000: refused: already applied at 8000\n" +
           "line 11: offset C000: refused: already applied at C000\n" + allApplied,
       std::nullopt},
      {"one record applied", second, kThree, {}, 1, Head(65536) + oneApplied, std::nullopt},
      // Every record's new bytes at its own offset: applied, as check says,
      // however few they are.
      {"a 1-byte record applied",
       Edited(kV1, {0x4000}, 1),
       Patch({Change(0x4000, 1)}),
       {},
       1,
       Head(65536) + "line 5: offset 4000: refused: already applied at 4000\n" +
           "records: 1, in place: 0, moved: 0, refused: 1, already applied: 1\n"
           "verdict: already applied\n",
       std::nullopt},
      {"a 1-byte record applied, with the original",
       Edited(kV1, {0x4000}, 1),
       Patch({Change(0x4000, 1)}),
       {"--from", "V1.BIN"},
       1,
       Head(65536, true) + "line 5: offset 4000: refused: already applied at 4000\n" +
           "records: 1, in place: 0, moved: 0, refused: 1, already applied: 1\n"
           "verdict: already applied\n",
       std::nullopt},
      {"one record applied, --partial writes the others with their comments",
       second,
       commented,
       {"--partial"},
       1,
       Head(65536) + "line 6: offset 1000: in place (12 bytes agree)\n"
                     "line 11: offset 8000: refused: already applied at 8000\n"
                     "line 14: offset C000: in place (12 bytes agree)\n"
                     "records: 3, in place: 2, moved: 0, refused: 1, already applied: 1\n"
                     "verdict: partly relocated: 2 of 3 records\n",
       PatchText(kept)},
  };
  ExpectCases(cases);

  // The refused records would be lost.
  WriteFile(dir_ / "p.hxp", kThree);
  const KitResult over = RunKit(dir_, {"relocate", "p.hxp", "R.BIN", "--partial", "-o", "p.hxp"});
  EXPECT_EQ(over.exitStatus, 64);
  EXPECT_EQ(over.err, "hexmend-kit: --partial leaves records out, so it cannot write over p.hxp\n");
  EXPECT_EQ(ReadFile(dir_ / "p.hxp"), kThree);

  // A sealed patch keeps its seal, made for the target and the records kept.
  ASSERT_EQ(RunKit(dir_, {"seal", "p.hxp", "V1.BIN", "-o", "s.hxp"}).exitStatus, 0);
  WriteFile(dir_ / "R.BIN", second);
  const KitResult partial =
      RunKit(dir_, {"relocate", "s.hxp", "R.BIN", "--partial", "-o", "out.hxp"});
  EXPECT_EQ(partial.exitStatus, 1) << partial.err;
  const std::string sealed = ReadFile(dir_ / "out.hxp");
  EXPECT_NE(sealed.find("\r\n#records: 2\r\n"), std::string::npos) << sealed;
  const KitResult check = RunKit(dir_, {"check", "out.hxp", "R.BIN"});
  EXPECT_EQ(check.exitStatus, 0) << check.out;
  EXPECT_TRUE(check.out.ends_with("sha256 before: matches\nverdict: applies\n")) << check.out;
}

// The report of a big patch counts its refusals by reason; with --partial
// its verdict counts the records placed, and the patch says where each
// record was left out and why.
TEST_F(RelocateTest, ABigPatchCountsItsRefusalsAndPartialSaysWhatItLeftOut) {
  std::vector<std::vector<std::string>> records;
  for (std::uint64_t at = 0x1000; at <= 0xA000; at += 0x1000) records.push_back(Change(at, 12));
  const std::string ten = Patch(records);
  // 256 bytes inserted at the start; the places of the third and seventh
  // records changed. The others stand in runs of their blocks, 4 KiB apart.
  std::vector<std::size_t> changed;
  for (const std::size_t at : {0x3100, 0x7100}) {
    for (std::size_t i = 0; i < 12; ++i) changed.push_back(at + i);
  }
  const std::string target = Flipped(Inserted(kV1, 0, 256), changed);
  std::string report = Head(65792);
  std::vector<std::pair<int, std::string>> written = {{3, "R.BIN"}, {4, "65792"}};
  for (int r = 0; r < 10; ++r) {
    const std::uint64_t at = 0x1000 * static_cast<std::uint64_t>(r + 1);
    const int line = 5 + 3 * r;
    const std::string place = "line " + std::to_string(line) + ": offset " + Hex(at) + ": ";
    if (r == 2 || r == 6) {
      report += place +
                "refused: not found: the old bytes stand nowhere in TARGET (the code there "
                "changed; see show PATCH TARGET)\n";
      continue;
    }
    report += place + "moved to " + Hex(at + 0x100) + " (0x100 bytes later, " +
              (r < 2 ? "24" : "36") + " bytes agree)\n";
    written.push_back({line, "OFS: " + Hex(at + 0x100)});
  }
  report += "records: 10, in place: 0, moved: 8, refused: 2\nrefused by reason: 2 not found\n";
  // The left-out records' lines give way to a comment line each.
  std::string partial = WithLines(ten, written);
  for (const auto& [line, at] : {std::pair{11, 0x3000}, std::pair{23, 0x7000}}) {
    const std::size_t from = partial.find("OFS: " + Hex(at) + "\r\n");
    const std::size_t to = partial.find("NEW: ", from);
    partial.replace(from, partial.find("\r\n", to) + 2 - from,
                    "#left out: line " + std::to_string(line) + " (not found)\r\n");
  }
  ExpectCases({{"refused", target, ten, {}, 1, report + "verdict: refused\n", std::nullopt},
               {"--partial",
                target,
                ten,
                {"--partial"},
                1,
                report + "verdict: partly relocated: 8 of 10 records\n",
                partial}});
}

// A record of zeros in a run of 600 zeros has 591 places, counted at once
// where the run is long, in one chunk of the search or across two: its
// report is what counting each place gives.
TEST_F(RelocateTest, ARunOfOneByteIsCountedAsAnyOtherBytes) {
  for (const std::size_t size : {std::size_t{65536}, std::size_t{3} << 20}) {
    const std::size_t run = size == 65536 ? 0x4000 : (std::size_t{2} << 20) - 300;
    std::string bytes = Random(size, 11);
    bytes.replace(run, 600, std::string(600, '\0'));
    WriteFile(dir_ / "R.BIN", bytes);
    const std::size_t at = run + 0x100;
    WriteFile(dir_ / "p.hxp",
              PatchText({"HEXMEND patch", "Zeros", "R.BIN", std::to_string(size), "OFS: " + Hex(at),
                         "OLD: " + HexList(std::string(10, '\0')),
                         "NEW: " + HexList(std::string(10, 'x'))}));
    for (const bool withOriginal : {false, true}) {
      for (const int most : {591, 590}) {
        SCOPED_TRACE(std::to_string(size) + (withOriginal ? " with the original, " : ", ") +
                     std::to_string(most));
        std::vector<std::string> arguments = {"relocate", "p.hxp", "R.BIN", "--max-places",
                                              std::to_string(most)};
        if (withOriginal) arguments.insert(arguments.end(), {"--from", "R.BIN"});
        const KitResult result = RunKit(dir_, arguments);
        EXPECT_EQ(result.exitStatus, 1);
        // With the original, the 527 places 32 bytes inside the run agree
        // on their context too.
        const std::size_t first = withOriginal ? run + 32 : run;
        const std::string why = most == 590
                                    ? "ambiguous: more than 590 places agree on 8 or more bytes;"
                                    : "ambiguous: " + std::string(withOriginal ? "527" : "591") +
                                          " places agree on " + (withOriginal ? "74" : "10") +
                                          " bytes: " + Hex(first) + ", " + Hex(first + 1) + ", " +
                                          Hex(first + 2) + ", ...";
        EXPECT_NE(result.err.find("line 5: offset " + Hex(at) + ": refused: " + why),
                  std::string::npos)
            << result.err;
      }
    }
  }
}

TEST_F(RelocateTest, RefusesInputsItCannotUse) {
  const std::string header = Inserted(kV1, 0, 256);
  std::string modified = kV1;
  for (const std::size_t at : {0x1000, 0x8000, 0xC000}) {
    for (std::size_t i = 0; i < 12; ++i)
      modified[at + i] = static_cast<char>(modified[at + i] ^ 0x5A);
  }
  WriteFile(dir_ / "M1.BIN", modified);
  const std::string notIt = "hexmend-kit: M1.BIN is not the file p.hxp was made for: ";
  const struct {
    const char* name;
    std::vector<std::string> options;
    int exitStatus;
    std::string report;
  } cases[] = {
      {"the modified file as the original",
       {"--from", "M1.BIN"},
       2,
       "patch: p.hxp\ntarget: R.BIN\nexpected size: 65536, actual size: 65792\noriginal: M1.BIN\n" +
           notIt + "line 5: offset 1000: mismatch: expected " + HexList(kV1.substr(0x1000, 12)) +
           ", found " + HexList(modified.substr(0x1000, 12)) + "\n"},
      {"a file of another size as the original",
       {"--from", "R.BIN"},
       2,
       "patch: p.hxp\ntarget: R.BIN\nexpected size: 65536, actual size: 65792\noriginal: R.BIN\n"
       "hexmend-kit: R.BIN is not the file p.hxp was made for: it has 65792 bytes, the patch "
       "expects 65536\n"},
      {"an output that is an input",
       {"-o", "R.BIN"},
       64,
       "hexmend-kit: the output R.BIN is one of the inputs\n"},
      {"a number that is not one",
       {"--context", "ten"},
       64,
       "hexmend-kit: --context takes a number, not 'ten'\nTry 'hexmend-kit --help'.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "R.BIN", header);
    WriteFile(dir_ / "p.hxp", kThree);
    std::vector<std::string> arguments = {"relocate", "p.hxp", "R.BIN"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const KitResult result = RunKit(dir_, arguments);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_EQ(result.err, c.report);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFile(dir_ / "p.hxp"), kThree);
  }
  const KitResult missing = RunKit(dir_, {"relocate", "p.hxp", "missing.bin"});
  EXPECT_EQ(missing.exitStatus, 3);
  EXPECT_EQ(missing.err,
            "patch: p.hxp\ntarget: missing.bin\n"
            "hexmend-kit: cannot read missing.bin: No such file or directory\n");
  WriteFile(dir_ / "bad.hxp", PatchText({"HEXMEND", "d", "T.BIN", "65536", "OFS: 1", "NEW: 00"}));
  const KitResult faulty = RunKit(dir_, {"relocate", "bad.hxp", "R.BIN"});
  EXPECT_EQ(faulty.exitStatus, 3);
  EXPECT_EQ(faulty.err,
            "patch: bad.hxp\ntarget: R.BIN\nexpected size: 65536, actual size: 65792\n"
            "hexmend-kit: bad.hxp: line 6: Error in patch file - Old: not found!!!\n");
}

// A patch's every byte is kept: its CR LF line ends, its comments, and what
// follows a Ctrl-Z.
TEST_F(RelocateTest, TheRelocatedPatchIsThePatchButForItsMovedLines) {
  const std::string patch = "HEXMEND patch\r\nRelocated\r\nT.BIN\r\n65536\r\n#a comment\r\n" +
                            PatchText(Change(0x1000, 12)) + "\x1Atrailing text";
  WriteFile(dir_ / "R.BIN", Inserted(kV1, 0, 16));
  WriteFile(dir_ / "p.hxp", patch);
  const KitResult result = RunKit(dir_, {"relocate", "p.hxp", "R.BIN", "--window", "16"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::string expected = patch;
  expected.replace(expected.find("65536"), 5, "65552");
  expected.replace(expected.find("OFS: 1000"), 9, "OFS: 1010");
  EXPECT_EQ(result.out, expected);
}

// A count beyond the files means the files: the same report, patch and
// status as the count capped at the larger file, in the usual memory, and
// never an end by a signal.
TEST_F(RelocateTest, ACountLargerThanTheFilesActsAsTheFilesSize) {
  const std::string target = Inserted(kV1, 0x5000, 0x200);  // 66048 bytes, the larger
  // The neighbours of the 2-byte record move differently, by 0 and by 0x200, so they do not settle
  // its place and the context and match options have something to decide.
  const std::string patch = Patch({Change(0x1000, 12), Change(0x8000, 2), Change(0xC000, 12)});
  // An option with its oversized value, and whether the run also gets the original.
  struct Count {
    std::string option;
    std::string huge;
    bool from;
  };
  // The values pass different limits: 3000000000 and 4000000000 are beyond a signed 32-bit number,
  // 100000000000 is beyond 32 bits altogether, and the rest are 2^64 - 1, where adding anything
  // wraps round.
  const std::vector<Count> counts = {
      {"--context", "100000000000", false},    {"--context", "0xFFFFFFFFFFFFFFFF", false},
      {"--context", "4000000000", true},       {"--min-match", "3000000000", true},
      {"--span", "0xFFFFFFFFFFFFFFFF", false}, {"--window", "18446744073709551615", true},
  };
  for (const Count& count : counts) {
    SCOPED_TRACE(count.option + " " + count.huge);
    std::vector<std::string> options = {count.option, count.huge};
    if (count.from) options.insert(options.end(), {"--from", "V1.BIN"});
    // Relocate looks only at the target, the patch and the options, so the expectations in this
    // case are not used.
    const KitResult huge = Relocate({"", target, patch, options, 0, "", std::nullopt});
    // Has to be read before the second run, as Relocate writes "old text" over it.
    const std::string hugeOutput = ReadFile(dir_ / "out.hxp");
    // The second element is the option's value. 66048 is the size of the larger file, so this run
    // has the cap set by hand.
    options[1] = "66048";
    const KitResult capped = Relocate({"", target, patch, options, 0, "", std::nullopt});
    EXPECT_EQ(huge.exitStatus, capped.exitStatus);
    // The comparison alone would also pass if both runs failed in the same way, so the status must
    // be one of the two that end in a verdict.
    EXPECT_TRUE(huge.exitStatus == 0 || huge.exitStatus == 1) << huge.exitStatus << huge.err;
    EXPECT_EQ(huge.err, capped.err);
    EXPECT_EQ(hugeOutput, ReadFile(dir_ / "out.hxp"));
  }
  // One step beyond the counts above: the value is larger than 2^64 - 1 = 18446744073709551615, so
  // it is turned down as no number at all and not capped.
  const KitResult beyond =
      RunKit(dir_, {"relocate", "p.hxp", "R.BIN", "--context", "99999999999999999999"});
  EXPECT_EQ(beyond.exitStatus, 64);
  EXPECT_EQ(beyond.err,
            "hexmend-kit: --context takes a number, not '99999999999999999999'\n"
            "Try 'hexmend-kit --help'.\n");
}

}  // namespace
}  // namespace hexmend::testing
