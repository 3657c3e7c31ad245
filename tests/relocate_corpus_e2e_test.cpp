// relocate on real builds: a C program of many look-alike small functions
// (wrappers that differ only in what they call) and a few larger ones,
// compiled into version A and into two versions B (a function added early
// and one in the middle of the wrappers, so that some of them move by one
// amount and some by another; some bodies changed; a wrapper removed next to
// its look-alikes; a guard at a function's start; a table entry changed
// whose old text now stands only in another string; another optimisation
// level). Edits of A of every kind a maintainer makes are relocated into
// each B, with and without A as the original; the truth is where the symbol
// table puts the edited function or string in B. No record may ever be
// placed anywhere else.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kit_process.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

constexpr int kWrappers = 40;
constexpr int kStrings = 12;
constexpr int kTags = 4;
// In B: removed, and given a guard at its start.
constexpr int kRemovedWrapper = 30;
constexpr int kGuardedWrapper = 12;
// In B this tag's text changes, and its old text stands in another string.
constexpr int kChangedTag = 1;

std::string TagText(int i) { return "tag " + std::to_string(i) + " of the table of keys"; }

// The program; `changed` adds a function early and changes some bodies.
std::string CorpusSource(bool changed) {
  std::ostringstream c;
  c << "#include <stdio.h>\n#include <string.h>\n#include <stdlib.h>\n"
       "struct item { const char *name; int size; int flags; };\n"
       "#define KEEP __attribute__((noinline, used))\n";
  if (changed) {
    c << "KEEP int added_early(const char *s, int n) {\n"
         "  int sum = 0;\n"
         "  for (int i = 0; i < n && s[i]; ++i) sum = sum * 31 + s[i] + (i & 3 ? 1 : 7);\n"
         "  if (sum < 0) sum = -sum;\n"
         "  return sum % 1009;\n}\n";
  }
  for (int i = 0; i < kStrings; ++i) {
    c << "const char message_" << i << "[] = \"message " << i
      << ": the record at this place was read as it stands\";\n";
  }
  for (int i = 0; i < kTags; ++i) {
    c << "const char tag_" << i << "[] = \""
      << (changed && i == kChangedTag ? "a new text of this table entry" : TagText(i)) << "\";\n";
  }
  for (int i = 0; i < kWrappers; ++i)
    c << "const struct item item_" << i << " = {\"item " << i << "\", " << 8 + i % 5 << ", " << i
      << "};\n";
  for (int h = 0; h < 3; ++h) {
    c << "KEEP int helper_" << h << "(void *p, const struct item *it) {\n"
      << (changed && h == 2 ? "  if (!it) return -2;\n" : "") << "  if (!p) return -1;\n"
      << "  return it->size * " << h + 2 << " + (it->flags ^ (int)(long)p);\n}\n";
  }
  // Look-alike wrappers: one call, or two with a test between them.
  for (int i = 0; i < kWrappers; ++i) {
    const bool bodyChanged = changed && (i == 5 || i == 23);
    if (changed && i == kRemovedWrapper) continue;
    if (changed && i == kWrappers / 2) {
      c << "KEEP int added_middle(void *p) {\n"
           "  int r = helper_0(p, &item_0) * 3;\n"
           "  if (r > 7) r -= helper_1(p, &item_1);\n"
           "  return r ^ helper_2(p, &item_2);\n}\n";
    }
    if (i % 2 == 0) {
      c << "KEEP int wrap_" << i << "(void *p) { "
        << (changed && i == kGuardedWrapper ? "if (!p) return 0; " : "") << "return helper_"
        << i % 3 << "(p, &item_" << i << ")" << (bodyChanged ? " + 1" : "") << "; }\n";
    } else {
      c << "KEEP int pair_" << i << "(void *p) {\n"
        << "  int r = helper_" << i % 3 << "(p, &item_" << i << ");\n"
        << "  if (r < " << (bodyChanged ? 3 : 0) << ") return r;\n"
        << "  return helper_" << (i + 1) % 3 << "(p, &item_" << i << ");\n}\n";
    }
  }
  // A few larger functions, with loops, a switch and the strings.
  for (int f = 0; f < 4; ++f) {
    c << "KEEP int larger_" << f << "(int argc, char **argv) {\n"
      << "  int total = 0;\n"
      << "  for (int i = 0; i < argc; ++i) {\n"
      << "    size_t n = strlen(argv[i]);\n"
      << "    switch (argv[i][0]) {\n"
      << "      case 'a': total += (int)n * " << f + 3 << "; break;\n"
      << "      case 'b': total -= (int)n; puts(message_" << f << "); break;\n"
      << "      case 'c': total ^= 0x" << std::hex << 0x55 + f << std::dec << "; puts(message_"
      << f + 4 << "); break;\n"
      << "      case 'd': total = total * 7 + " << f << "; break;\n"
      << "      default: if (n > " << 4 + f << ") puts(message_" << f + 8 << ");\n"
      << "    }\n";
    if (changed && f == 1) c << "    if (total > 1000) total /= 3;\n";
    c << "  }\n  return total;\n}\n";
  }
  c << "int main(int argc, char **argv) {\n  int r = larger_0(argc, argv) + larger_1(argc, argv)"
       " + larger_2(argc, argv) + larger_3(argc, argv);\n";
  if (changed) {
    c << "  r += added_early(argv[0], argc) + added_middle(argv);\n"
      << "  static const char copied_tag[] = \"" << TagText(kChangedTag) << "\";\n"
      << "  puts(copied_tag);\n";
  }
  for (int i = 0; i < kTags; ++i) c << "  puts(tag_" << i << ");\n";
  for (int i = 0; i < kWrappers; ++i)
    if (!changed || i != kRemovedWrapper)
      c << "  r += " << (i % 2 == 0 ? "wrap_" : "pair_") << i << "(argv);\n";
  c << "  return r & 1;\n}\n";
  return c.str();
}

std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      text.append(buffer, got);
    ::pclose(pipe);
  }
  return text;
}

// A built program's defined symbols, at their offsets in the file.
struct Symbol {
  std::uint64_t at = 0;
  std::uint64_t size = 0;
};
struct Build {
  std::string path;
  std::string bytes;
  std::map<std::string, Symbol> symbols;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> shortJumps;  // file offset, function's
};

// The file offset of a virtual address, by the program's LOAD segments.
std::optional<std::uint64_t> FileOffset(const std::string& segments, std::uint64_t address) {
  std::istringstream lines(segments);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string type;
    std::uint64_t offset = 0, virt = 0, phys = 0, fileSize = 0;
    if (!(fields >> type) || type != "LOAD") continue;
    fields >> std::hex >> offset >> virt >> phys >> fileSize;
    if (address >= virt && address < virt + fileSize) return offset + (address - virt);
  }
  return std::nullopt;
}

Build ReadBuild(const std::string& path) {
  Build build{path, ReadFile(path), {}, {}};
  const std::string segments = Output("readelf -lW " + path);
  std::istringstream symbols(Output("nm -S --defined-only " + path));
  for (std::string line; std::getline(symbols, line);) {
    std::istringstream fields(line);
    std::string address, size, type, name;
    if (!(fields >> address >> size >> type >> name)) continue;
    const std::optional<std::uint64_t> at = FileOffset(segments, std::stoull(address, nullptr, 16));
    if (at &&
        (name.starts_with("wrap_") || name.starts_with("pair_") || name.starts_with("larger_") ||
         name.starts_with("helper_") || name.starts_with("message_") || name.starts_with("tag_")))
      build.symbols[name] = {*at, std::stoull(size, nullptr, 16)};
  }
  // Short conditional jumps, from the disassembly: "  401136:\t74 05 \tje ...".
  std::istringstream code(Output("objdump -d " + path));
  for (std::string line; std::getline(code, line);) {
    const std::size_t colon = line.find(":\t");
    if (colon == std::string::npos || colon == 0) continue;
    const std::string raw = line.substr(colon + 2, 6);
    if ((raw.starts_with("74 ") || raw.starts_with("75 ")) &&
        line.substr(colon + 2).find('\t') == 21) {
      const std::optional<std::uint64_t> at =
          FileOffset(segments, std::stoull(line.substr(0, colon), nullptr, 16));
      if (at) build.shortJumps.push_back({*at, 0});
    }
  }
  return build;
}

// The name of the corpus symbol holding the offset, if any.
std::optional<std::string> SymbolAt(const Build& build, std::uint64_t at) {
  for (const auto& [name, symbol] : build.symbols) {
    if (at >= symbol.at && at < symbol.at + symbol.size) return name;
  }
  return std::nullopt;
}

struct Edit {
  std::string kind;
  std::vector<std::pair<std::uint64_t, std::string>> changes;  // offset in A, new bytes
};

std::vector<Edit> EditsOf(const Build& a) {
  std::vector<Edit> edits;
  for (const auto& [name, symbol] : a.symbols) {
    if (name.starts_with("message_")) {
      edits.push_back({"string", {{symbol.at + 8, "EDITED"}}});
      continue;
    }
    if (name.starts_with("tag_")) {
      edits.push_back({"16-byte string", {{symbol.at, "EDITED TAG TEXT!"}}});
      continue;
    }
    edits.push_back({"3-byte stub", {{symbol.at, std::string("\x31\xC0\xC3", 3)}}});
    if (symbol.size >= 6)
      edits.push_back({"6-byte stub", {{symbol.at, std::string("\xB8\x01\x00\x00\x00\xC3", 6)}}});
    // Its first 16 bytes, a call's displacement among them in a wrapper.
    if (symbol.size >= 16)
      edits.push_back(
          {"16-byte stub", {{symbol.at, std::string("\x31\xC0\xC3") + std::string(13, '\xCC')}}});
  }
  for (const auto& [at, unused] : a.shortJumps) {
    if (!SymbolAt(a, at)) continue;
    edits.push_back({"flipped jump", {{at, std::string(1, static_cast<char>(a.bytes[at] ^ 1))}}});
  }
  // Patches of five: flipped jumps and strings of different places, taken
  // in turn, as one fix of a few places in code and messages.
  std::vector<std::size_t> pool;
  for (std::size_t e = 0; e < edits.size(); ++e) {
    if (edits[e].kind == "flipped jump" || edits[e].kind == "string") pool.push_back(e);
  }
  for (std::size_t first = 0; first + 4 * 5 < pool.size(); first += 3) {
    Edit five{"five records", {}};
    for (std::size_t k = 0; k < 5; ++k)
      five.changes.push_back(edits[pool[first + k * 5]].changes[0]);
    edits.push_back(five);
  }
  return edits;
}

// Whether each edit's old bytes stand in B where the symbol table puts them.
bool StandsAtTruePlaces(const Edit& edit, const Build& a, const Build& b) {
  for (const auto& [at, bytes] : edit.changes) {
    const std::string name = *SymbolAt(a, at);
    const auto inB = b.symbols.find(name);
    if (inB == b.symbols.end()) return false;
    const std::uint64_t there = inB->second.at + (at - a.symbols.at(name).at);
    if (b.bytes.compare(there, bytes.size(), a.bytes, at, bytes.size()) != 0) return false;
  }
  return true;
}

// How many bytes agree between A at `at` and B at `there` through `count`
// bytes that must agree, and up to 32 on each side, as relocate counts them.
std::size_t AgreementAt(const Build& a, std::uint64_t at, const Build& b, std::uint64_t there,
                        std::size_t count) {
  if (there + count > b.bytes.size() || b.bytes.compare(there, count, a.bytes, at, count) != 0)
    return 0;
  std::size_t before = 0;
  while (before < 32 && before < at && before < there &&
         a.bytes[at - before - 1] == b.bytes[there - before - 1])
    ++before;
  std::size_t after = 0;
  while (after < 32 && at + count + after < a.bytes.size() &&
         there + count + after < b.bytes.size() &&
         a.bytes[at + count + after] == b.bytes[there + count + after])
    ++after;
  return count + before + after;
}

// Whether the bytes alone can tell each edit's true place in B: its old
// bytes stand there, with at least 8 bytes agreeing, and more than at any
// other place of B.
bool BytesTellTruePlaces(const Edit& edit, const Build& a, const Build& b) {
  if (!StandsAtTruePlaces(edit, a, b)) return false;
  for (const auto& [at, bytes] : edit.changes) {
    const std::string name = *SymbolAt(a, at);
    const std::uint64_t there = b.symbols.at(name).at + (at - a.symbols.at(name).at);
    const std::size_t truth = AgreementAt(a, at, b, there, bytes.size());
    if (truth < 8) return false;
    for (std::uint64_t other = 0; other + bytes.size() <= b.bytes.size(); ++other) {
      if (other != there && AgreementAt(a, at, b, other, bytes.size()) >= truth) return false;
    }
  }
  return true;
}

// The move of the function holding the change nearest the record's offset:
// a record of context may start in the function before it.
std::optional<std::int64_t> TrueMove(const Edit& edit, std::uint64_t record, const Build& a,
                                     const Build& b) {
  std::uint64_t nearest = edit.changes.front().first;
  const auto distance = [&](std::uint64_t at) { return at > record ? at - record : record - at; };
  for (const auto& [at, bytes] : edit.changes) {
    if (distance(at) < distance(nearest)) nearest = at;
  }
  const std::optional<std::string> name = SymbolAt(a, nearest);
  if (!name) return std::nullopt;
  const auto inB = b.symbols.find(*name);
  if (inB == b.symbols.end()) return std::nullopt;
  return static_cast<std::int64_t>(inB->second.at) -
         static_cast<std::int64_t>(a.symbols.at(*name).at);
}

// The patches relocated: as make writes them, and with 16 bytes of context.
struct Mode {
  const char* name;
  const char* patch;
  bool withOriginal;
};
constexpr std::array<Mode, 4> kModes = {{{"alone", "p.hxp", false},
                                         {"--from", "p.hxp", true},
                                         {"context alone", "c.hxp", false},
                                         {"context --from", "c.hxp", true}}};

std::vector<std::uint64_t> OffsetsOf(const std::string& patch) {
  std::vector<std::uint64_t> offsets;
  for (std::size_t at = patch.find("OFS: "); at != std::string::npos;
       at = patch.find("OFS: ", at + 1)) {
    offsets.push_back(std::stoull(patch.substr(at + 5, 8), nullptr, 16));
  }
  return offsets;
}

TEST(RelocateCorpusTest, NoRecordIsPlacedAnywhereButItsTruePlace) {
  if (std::system("cc --version >/dev/null 2>&1") != 0 ||
      std::system("nm --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no C compiler or nm";
  ScratchDir dir;
  WriteFile(dir / "a.c", CorpusSource(false));
  WriteFile(dir / "b.c", CorpusSource(true));
  const std::string cc = "cc -fno-inline-small-functions -w -o ";
  ASSERT_EQ(std::system((cc + dir / "A -O2 " + dir / "a.c").c_str()), 0);
  ASSERT_EQ(std::system((cc + dir / "B1 -O2 " + dir / "b.c").c_str()), 0);
  ASSERT_EQ(std::system((cc + dir / "B2 -Os " + dir / "b.c").c_str()), 0);
  const Build a = ReadBuild(dir / "A");
  const std::vector<Build> bs = {ReadBuild(dir / "B1"), ReadBuild(dir / "B2")};
  ASSERT_GE(a.symbols.size(), static_cast<std::size_t>(kWrappers + kStrings));
  ASSERT_FALSE(a.shortJumps.empty());

  // By mode and kind: placed, refused, wrong, where the old bytes stand at
  // the true places, and where the bytes alone tell the true places, and of
  // those, how many were placed.
  std::map<std::string, std::array<int, 6>> tally;
  for (const Edit& edit : EditsOf(a)) {
    std::string edited = a.bytes;
    for (const auto& [at, bytes] : edit.changes) edited.replace(at, bytes.size(), bytes);
    WriteFile(dir / "A2", edited);
    ASSERT_EQ(RunKit(dir, {"make", "A", "A2", "-o", "p.hxp"}).exitStatus, 0);
    ASSERT_EQ(RunKit(dir, {"make", "A", "A2", "--context", "16", "-o", "c.hxp"}).exitStatus, 0);
    for (const auto& [mode, patch, withOriginal] : kModes) {
      const std::vector<std::uint64_t> made = OffsetsOf(ReadFile(dir / patch));
      for (const Build& b : bs) {
        {
          std::vector<std::string> arguments = {"relocate", patch, b.path, "-o", "out.hxp"};
          if (withOriginal) arguments.insert(arguments.end(), {"--from", "A"});
          ::unlink((dir / "out.hxp").c_str());
          const KitResult result = RunKit(dir, arguments);
          auto& counts = tally[std::string(mode) + ", " + edit.kind];
          counts[3] += StandsAtTruePlaces(edit, a, b) ? 1 : 0;
          const bool told = BytesTellTruePlaces(edit, a, b);
          counts[4] += told ? 1 : 0;
          if (result.exitStatus == 1) {
            ++counts[1];
            continue;
          }
          ASSERT_EQ(result.exitStatus, 0) << result.err;
          const std::vector<std::uint64_t> placed = OffsetsOf(ReadFile(dir / "out.hxp"));
          ASSERT_EQ(placed.size(), made.size());
          bool right = true;
          for (std::size_t r = 0; r < made.size(); ++r) {
            const std::optional<std::int64_t> move = TrueMove(edit, made[r], a, b);
            right = right && move && placed[r] == made[r] + static_cast<std::uint64_t>(*move);
          }
          ++counts[right ? 0 : 2];
          counts[5] += right && told ? 1 : 0;
          EXPECT_TRUE(right) << mode << ", " << edit.kind << " at " << std::hex << made[0]
                             << " into " << b.path << ":\n"
                             << result.err;
          // Context taken from B is proved there: the patch applies.
          if (patch == std::string("c.hxp")) {
            const KitResult check = RunKit(dir, {"check", "out.hxp", b.path});
            EXPECT_EQ(check.exitStatus, 0) << check.out;
          }
        }
      }
    }
  }
  // A column of the tally, summed over the kinds of one mode.
  const auto sum = [&](const std::string& mode, std::size_t column) {
    int total = 0;
    for (const auto& [what, counts] : tally)
      total += what.starts_with(mode + ", ") ? counts[column] : 0;
    return total;
  };
  // With the original, most records whose true place the bytes tell are
  // placed there: what is refused of them is a guard's shape (old bytes
  // just after new code at a function's start), a look-alike's tie, or a
  // wrapper whose nearest strings stand once only by a byte of a call.
  const int told = sum("--from", 4);
  const int placedWhereTold = sum("--from", 5);
  EXPECT_GE(placedWhereTold * 5, told * 4) << placedWhereTold << " of " << told;
  // With records that carry 16 bytes of context and no original, the records
  // placed are those whose context parts one place from every other by 16
  // bytes: the look-alike wrappers hold the same context, and a removed
  // one's context stands but for a call's displacement at a look-alike's
  // place.
  const int standing = sum("context alone", 3);
  const int placedWithContext = sum("context alone", 0);
  std::cout << "context alone: placed " << placedWithContext << " of " << standing << "\n";
  EXPECT_GE(placedWithContext * 100, standing * 25) << placedWithContext << " of " << standing;
  // With the original, context that changed in B refuses nothing: as many
  // are placed as from patches without context.
  EXPECT_GE(sum("context --from", 0), sum("--from", 0));
  for (const auto& [what, counts] : tally) {
    std::cout << what << ": placed " << counts[0] << " of " << counts[3]
              << " whose old bytes stand at their true places (" << counts[5] << " of " << counts[4]
              << " where the bytes tell them), refused " << counts[1] << ", wrong " << counts[2]
              << "\n";
  }
}

}  // namespace
}  // namespace hexmend::testing
