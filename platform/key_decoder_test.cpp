#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/patch_files.h"

namespace hexmend {
namespace {

using testing::AsBytes;

struct KeyCase {
  std::string bytes;
  KeyPress key;
};

TEST(KeyDecoderTest, MapsTerminalSequencesToScanCodes) {
  const std::vector<KeyCase> cases = {
      {"y", {'y', 0}},
      {"\r", {13, 0}},
      {"\x03", {3, 0}},
      {"\x1b", {27, 0}},
      {std::string(1, '\0'), {0, 3}},
      // F1-F4: xterm SS3, xterm CSI with modifiers, VT220, Linux console.
      {"\x1bOP", {0, 59}},
      {"\x1bOS", {0, 62}},
      {"\x1b[1;2P", {0, 59}},
      {"\x1b[11~", {0, 59}},
      {"\x1b[[A", {0, 59}},
      {"\x1b[[E", {0, 63}},
      {"\x1b[15~", {0, 63}},
      {"\x1b[17~", {0, 64}},
      {"\x1b[21~", {0, 68}},
      {"\x1b[23~", {0, 133}},
      {"\x1b[24~", {0, 134}},
      {"\x1b[24;5~", {0, 134}},
      {"\x1b[A", {0, 72}},
      {"\x1bOA", {0, 72}},
      {"\x1b[B", {0, 80}},
      {"\x1b[C", {0, 77}},
      {"\x1b[D", {0, 75}},
      {"\x1b[1;5D", {0, 75}},
      {"\x1b[H", {0, 71}},
      {"\x1bOH", {0, 71}},
      {"\x1b[1~", {0, 71}},
      {"\x1b[7~", {0, 71}},
      {"\x1b[F", {0, 79}},
      {"\x1b[4~", {0, 79}},
      {"\x1b[8~", {0, 79}},
      {"\x1b[2~", {0, 82}},
      {"\x1b[3~", {0, 83}},
      {"\x1b[5~", {0, 73}},
      {"\x1b[6~", {0, 81}},
      {"\x1bx", {0, 45}},  // Alt-X
      {"\x1bq", {0, 16}},
      // Unknown or cut sequences are swallowed whole as a key with no use.
      {"\x1b[99~", {0, 0}},
      {"\x1b[Z", {0, 0}},
      {"\x1b[1", {0, 0}},
      {"\x1bOz", {0, 0}},
      {"\x1b[200~", {0, 0}},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(DecodeKey(AsBytes(c.bytes)), c.key) << c.bytes.substr(1);
}

TEST(KeyDecoderTest, KnowsWhereASequenceEnds) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"\x1b", false},      {"\x1b[", false},  {"\x1b[1", false},  {"\x1b[1;", false},
      {"\x1b[1;5", false},  {"\x1b[A", true},  {"\x1b[15~", true}, {"\x1bO", false},
      {"\x1bOP", true},     {"\x1b[[", false}, {"\x1b[[A", true},  {"\x1bx", true},
      {"\x1b[1\x01", true},  // a byte no sequence holds ends it
  };
  for (const auto& [bytes, complete] : cases) {
    EXPECT_EQ(IsCompleteKeySequence(AsBytes(bytes)), complete) << bytes.substr(1);
  }
  EXPECT_FALSE(IsCompleteKeySequence(AsBytes("\x1b[" + std::string(14, '1'))));
}

// A sequence longer than the bytes kept for a key is still read to its end,
// so no byte of its tail is taken for a key of its own.
TEST(KeyDecoderTest, ReadsAnOverlongSequenceToItsEndAsOneUnknownKey) {
  const std::string sequence = "\x1b[" + std::string(15, '1') + "~";  // 18 bytes
  KeySequence key;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    EXPECT_FALSE(key.Complete()) << i;
    key.Take(static_cast<std::uint8_t>(sequence[i]));
  }
  EXPECT_TRUE(key.Complete());
  EXPECT_EQ(key.Count(), 18u);
  EXPECT_EQ(key.Decode(), (KeyPress{0, 0}));
}

}  // namespace
}  // namespace hexmend
