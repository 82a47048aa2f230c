// The ASCII helpers: classes, case and hex digits, the same in every locale.
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// The refused characters include the neighbours of each range: '/' and ':' around the digits, '@'
// and 'G' around A to F, '`' and 'g' around a to f. A bound that is off by one fails here.
TEST(Ascii, HexValueReadsBothCasesAndNothingElse) {
  struct Case {
    char c;
    int value;
  } cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},  {'A', 10},
               {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},  {':', -1},
               {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xC0', -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(ascii::hexValue(c.c), c.value) << static_cast<int>(c.c);
    // Both helpers are checked against one column, so they must agree: -1 means no digit, while
    // '0' has the value 0 and still counts.
    EXPECT_EQ(ascii::isHexDigit(c.c), c.value >= 0) << static_cast<int>(c.c);
  }
}

TEST(Ascii, ParseHexTakesOneToEightDigits) {
  struct Case {
    const char* digits;
    // Eight digits fill 32 bits. A ninth is refused, so 100000000 gives nullopt instead of
    // wrapping to 0.
    std::optional<std::uint32_t> value;
  } cases[] = {{"0", 0},
               {"fF", 0xFF},
               {"10FFFF", 0x10FFFF},
               {"FFFFFFFF", 0xFFFFFFFF},
               {"100000000", std::nullopt},
               {"", std::nullopt},
               {"12g4", std::nullopt},
               {" 1", std::nullopt},
               {"-1", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(ascii::parseHex(c.digits), c.value) << c.digits;
}

TEST(Ascii, TrimBlanksTakesSpacesAndTabsOnly) {
  EXPECT_EQ(ascii::trimBlanks(" \t a b\t "), "a b");
  EXPECT_EQ(ascii::trimBlanks("\r\na\f"), "\r\na\f");
  EXPECT_EQ(ascii::trimBlanks(" \t"), "");
}

TEST(Ascii, WritesHexDigitsInTheCaseAsked) {
  std::string out;
  ascii::appendHexByte(out, 0x00);
  ascii::appendHexByte(out, 0xAB);
  ascii::appendHexByte(out, 0xFE, ascii::HexCase::Upper);
  ascii::appendHex(out, 0x2028, 4);
  ascii::appendHex(out, 0x1F600, 4, ascii::HexCase::Upper);  // only the low four digits
  // The calls append in turn: 00, ab, FE, 2028, then F600 from 0x1F600.
  EXPECT_EQ(out, "00abFE2028F600");
  // Only the low four bits count: 0x1C leaves 0xC, hence 'c'.
  EXPECT_EQ(ascii::hexDigit(0x1C), 'c');
}

TEST(Ascii, ClassesHoldOnlyAsciiBytes) {
  struct Case {
    char c;
    // '\v' is no htmlSpace, though C's isspace accepts it. '\xE9' is a letter in Latin-1, so a
    // locale-aware test could let it through.
    bool digit, alpha, alnum, htmlSpace;
  } cases[] = {
      {'0', true, false, true, false},      {'z', false, true, true, false},
      {'Z', false, true, true, false},      {'_', false, false, false, false},
      {' ', false, false, false, true},     {'\t', false, false, false, true},
      {'\n', false, false, false, true},    {'\f', false, false, false, true},
      {'\r', false, false, false, true},    {'\v', false, false, false, false},
      {'\xE9', false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii::isDigit(c.c), c.digit) << static_cast<int>(c.c);
    EXPECT_EQ(ascii::isAlpha(c.c), c.alpha) << static_cast<int>(c.c);
    EXPECT_EQ(ascii::isAlnum(c.c), c.alnum) << static_cast<int>(c.c);
    EXPECT_EQ(ascii::isHtmlSpace(c.c), c.htmlSpace) << static_cast<int>(c.c);
  }
}

TEST(Ascii, CaseChangesOnlyAsciiLetters) {
  // The bytes C3 89 and C3 A9 are the two cases of one accented letter in UTF-8, and must pass
  // unchanged.
  EXPECT_EQ(ascii::lowered("Content-TYPE \xC3\x89[@]"), "content-type \xC3\x89[@]");
  EXPECT_EQ(ascii::uppered("config.port_x \xC3\xA9{`}"), "CONFIG.PORT_X \xC3\xA9{`}");
  struct Case {
    const char* a;
    const char* b;
    // '[' and '{', '@' and '`', and bytes 89 and A9 each differ by just 0x20, as 'A' and 'a' do.
    // Masking that bit without checking for a letter would call them equal.
    bool equal;
  } cases[] = {{"Host", "hOST", true}, {"", "", true},    {"a", "ab", false},
               {"[", "{", false},      {"@", "`", false}, {"\xC3\xA9", "\xC3\x89", false}};
  for (const Case& c : cases) EXPECT_EQ(ascii::equalsIgnoreCase(c.a, c.b), c.equal) << c.a;
}

}  // namespace
