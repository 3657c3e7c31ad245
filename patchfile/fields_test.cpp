/*
 * Pins down what the field parsers accept, refuse and return at their limits. The number and byte
 * list parsers are driven by tables: a row holds a text and the expected result, and a failure
 * prints the text in quotes so that blanks show. Rows do not depend on each other, so their order
 * is free.
 */
#include "patchfile/fields.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace hexmend {
namespace {

TEST(TrimBlanksTest, RemovesOnlyBlanksAtBothEnds) {
  EXPECT_EQ(TrimBlanks("  OLD  "), "OLD");
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(TrimBlanks(""), "");
  EXPECT_EQ(TrimBlanks("\tOLD\t"), "\tOLD\t");
  EXPECT_EQ(TrimBlanks(" A B "), "A B");
}

TEST(UpperCaseTextTest, CapitalisesAsciiLettersOnly) {
  EXPECT_EQ(UpperCaseText("ofs: 1a2").View(), "OFS: 1A2");
  // The brace and the backquote lie just outside "a" to "z", so a bound off by one would change
  // one of them. 0xE9 is above 127 and must pass through unchanged.
  EXPECT_EQ(UpperCaseText("\xe9z{`@").View(), "\xe9Z{`@");
}

struct HexCase {
  std::string text;
  std::int32_t value;
};

TEST(HexToLongTest, ReadsDigitsAndWrapsAtThirtyTwoBits) {
  const std::vector<HexCase> cases = {
      {"1a2", 418},
      {"1A2", 418},
      {"0", 0},
      {"", kNoValue},
      {"1 2", kNoValue},
      {" 12", kNoValue},
      {"12G", kNoValue},
      {"+1", kNoValue},
      {"0x10", kNoValue},
      {"123456789", 0x23456789},  // only the last eight digits count
      {"80000000", INT32_MIN},
      {"7FFFFFFF", INT32_MAX},
      {"FFFFFFFF", kNoValue},  // the same value as a bad text
      {"FFFFFFFFF", kNoValue},
      {"1FFFFFFFE", -2},
  };
  for (const HexCase& c : cases) EXPECT_EQ(HexToLong(c.text), c.value) << '"' << c.text << '"';
}

struct HexBytesCase {
  std::string text;
  std::int16_t count;
  std::vector<std::uint8_t> bytes;  // the stored ones
};

TEST(ParseHexBytesTest, ReadsItemsSeparatedByOneBlank) {
  const std::vector<HexBytesCase> cases = {
      {"75 0E", 2, {0x75, 0x0E}},
      {"75 0e", 2, {0x75, 0x0E}},
      {"7", 1, {0x07}},
      {"AB C", 2, {0xAB, 0x0C}},
      {"AB ", 1, {0xAB}},
      {"", 0, {}},
      {"ABC", 0, {}},
      {"A BC", 0, {}},
      {"AB  CD", 0, {}},
      {"AB,CD", 0, {}},
      {"G0", 0, {}},
      {" AB", 0, {}},
  };
  for (const HexBytesCase& c : cases) {
    std::array<std::uint8_t, kMaxRecordBytes> bytes{};
    ASSERT_EQ(ParseHexBytes(c.text, bytes), c.count) << '"' << c.text << '"';
    // Only as many bytes as the row lists are compared, so a refused row, which lists none, checks
    // the count alone.
    EXPECT_EQ(std::vector(bytes.begin(), bytes.begin() + static_cast<long>(c.bytes.size())),
              c.bytes)
        << '"' << c.text << '"';
  }
}

TEST(ParseHexBytesTest, CountsItemsBeyondTheRoomWithoutStoringThem) {
  std::string text;
  // Builds "0F 1F" up to "9F" three times over, with one blank between items, so item 24, the last
  // that fits in 25 places, is 4F.
  for (int i = 0; i < 30; ++i)
    text += (i == 0 ? "" : " ") + std::string(1, "0123456789"[i % 10]) + "F";
  // The spare byte past the 25 holds a marker, which a store beyond the room would overwrite.
  std::array<std::uint8_t, kMaxRecordBytes + 1> room{};
  room.back() = 0xAA;
  EXPECT_EQ(ParseHexBytes(text, RecordBytes(room.data(), kMaxRecordBytes)), 30);
  EXPECT_EQ(room[0], 0x0F);
  EXPECT_EQ(room[24], 0x4F);
  EXPECT_EQ(room.back(), 0xAA);
}

struct DecimalCase {
  std::string text;
  std::int32_t value;
  bool ok;
};

TEST(ParseLongDecimalTest, ReadsDecimalAndDollarHexWithinThirtyTwoBits) {
  // The rows around 2684354559 reach two different refusals: ReadDecimal accepts that number and
  // the sign check in ParseLongDecimal turns it down, while 2684354560 already stops inside
  // ReadDecimal, as 268435456 is 2^28.
  const std::vector<DecimalCase> cases = {
      {"512", 512, true},
      {"  512", 512, true},
      {"512 ", 0, false},
      {"+512", 512, true},
      {"-5", -5, true},
      {"$200", 512, true},
      {"$1a2", 418, true},
      {"-$10", -16, true},
      {"$FFFFFFFF", -1, true},  // no sign test in the hexadecimal form
      {"$80000000", INT32_MIN, true},
      {"$100000000", 0, false},  // a set bit shifted out
      {"$0000000100", 256, true},
      {"$", 0, false},
      {"$G", 0, false},
      {"+", 0, false},
      {"-", 0, false},
      {"", 0, false},
      {"   ", 0, false},
      {" - 5", 0, false},
      {"5x", 0, false},
      {"x", 0, false},
      {"0", 0, true},
      {"-0", 0, true},
      {"2147483647", INT32_MAX, true},
      {"2147483648", 0, false},
      {"-2147483648", INT32_MIN, true},
      {"-2147483649", 0, false},
      {"2684354559", 0, false},
      {"2684354560", 0, false},  // the value reached 2^28 before the last digit
      {"00000000000512", 512, true},
      {"\t512", 0, false},
  };
  for (const DecimalCase& c : cases) {
    const LongDecimal result = ParseLongDecimal(c.text);
    // Compared for refused rows too, so a bad text must give 0 and not a partly read number.
    EXPECT_EQ(result.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(result.ok, c.ok) << '"' << c.text << '"';
  }
}

TEST(HasSignatureTest, NeedsTheFirstSevenCharactersInAnyCase) {
  EXPECT_TRUE(HasSignature("HEXMEND"));
  EXPECT_TRUE(HasSignature("hexmend"));
  // Text after the signature is ignored, but a blank before it is not: the match starts at the
  // first character.
  EXPECT_TRUE(HasSignature("HexMend patch v2"));
  EXPECT_FALSE(HasSignature("HEXMEN"));
  EXPECT_FALSE(HasSignature(" HEXMEND"));
  EXPECT_FALSE(HasSignature(""));
}

}  // namespace
}  // namespace hexmend
