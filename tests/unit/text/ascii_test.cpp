// The ASCII helpers: classes, case and hex digits, the same in every locale.
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// Besides the ends of each digit range, the table holds their neighbours in ASCII: '/' and ':'
// around '0' to '9', '@' before 'A', '`' before 'a'. '\xC0' is a negative number where char is
// signed, so it must be rejected as well.
TEST(Ascii, HexValueReadsBothCasesAndNothingElse) {
  struct Case {
    char c;
    int value;
  } cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},  {'A', 10},
               {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1},  {':', -1},
               {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xC0', -1}};
  for (const Case& c : cases) {
    // The cast prints the character code on failure, since NUL and '\xC0' would not be readable as
    // text.
    EXPECT_EQ(ascii::hexValue(c.c), c.value) << static_cast<int>(c.c);
    // Zero is a real digit value, so the two helpers agree on >= 0, not on a non-zero result.
    EXPECT_EQ(ascii::isHexDigit(c.c), c.value >= 0) << static_cast<int>(c.c);
  }
}

// The optional keeps failure apart from every number: "FFFFFFFF" fills all 32 bits and is still a
// value, so none is left over to mean an error. "100000000" has nine digits and would need a 33rd
// bit. One bad character, even a leading blank or sign, fails the whole text.
TEST(Ascii, ParseHexTakesOneToEightDigits) {
  struct Case {
    const char* digits;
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
  // Blanks between the letters stay; only the two ends are cut.
  EXPECT_EQ(ascii::trimBlanks(" \t a b\t "), "a b");
  EXPECT_EQ(ascii::trimBlanks("\r\na\f"), "\r\na\f");
  EXPECT_EQ(ascii::trimBlanks(" \t"), "");
}

TEST(Ascii, WritesHexDigitsInTheCaseAsked) {
  // All the calls share one string, so the final comparison also shows that each appends after
  // what is there already.
  std::string out;
  ascii::appendHexByte(out, 0x00);
  ascii::appendHexByte(out, 0xAB);
  ascii::appendHexByte(out, 0xFE, ascii::HexCase::Upper);
  ascii::appendHex(out, 0x2028, 4);
  ascii::appendHex(out, 0x1F600, 4, ascii::HexCase::Upper);  // only the low four digits
  EXPECT_EQ(out, "00abFE2028F600");
  // Only the low four bits count: 0x1C leaves 0xC, which is 12 and gives 'c'.
  EXPECT_EQ(ascii::hexDigit(0x1C), 'c');
}

TEST(Ascii, ClassesHoldOnlyAsciiBytes) {
  // '\b' (0x08) and '\x0E' sit just outside the run from '\t' (0x09) to '\r' (0x0D), so they pin
  // both ends of the white space range.
  struct Case {
    char c;
    bool digit, alpha, alnum, htmlSpace, space, lowerHex;
  } cases[] = {
      {'0', true, false, true, false, false, true},
      {'9', true, false, true, false, false, true},
      {'a', false, true, true, false, false, true},
      {'f', false, true, true, false, false, true},
      {'g', false, true, true, false, false, false},
      {'F', false, true, true, false, false, false},  // upper case is not lower hex
      {'z', false, true, true, false, false, false},
      {'Z', false, true, true, false, false, false},
      {'_', false, false, false, false, false, false},
      {' ', false, false, false, true, true, false},
      {'\t', false, false, false, true, true, false},
      {'\n', false, false, false, true, true, false},
      {'\f', false, false, false, true, true, false},
      {'\r', false, false, false, true, true, false},
      {'\v', false, false, false, false, true, false},  // C's white space, not HTML's
      {'\b', false, false, false, false, false, false},
      {'\x0E', false, false, false, false, false, false},
      {'\xA0', false, false, false, false, false, false},  // no-break space in Latin-1
      {'\xE9', false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii::isDigit(c.c), c.digit) << static_cast<int>(c.c);
    EXPECT_EQ(ascii::isAlpha(c.c), c.alpha) << static_cast<int>(c.c);
    EXPECT_EQ(ascii::isAlnum(c.c), c.alnum) << static_cast<int>(c.c);
    EXPECT_EQ(ascii::isHtmlSpace(c.c), c.htmlSpace) << static_cast<int>(c.c);
    EXPECT_EQ(ascii::isSpace(c.c), c.space) << static_cast<int>(c.c);
    EXPECT_EQ(ascii::isLowerHexDigit(c.c), c.lowerHex) << static_cast<int>(c.c);
  }
}

TEST(Ascii, TrimSpacesTakesEveryAsciiWhiteSpace) {
  EXPECT_EQ(ascii::trimSpaces(" \t\r\f\v\n a b \r\n"), "a b");
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the 'a'
  // would become part of the escape.
  EXPECT_EQ(ascii::trimSpaces("\xA0"
                              "a\xA0"),
            "\xA0"
            "a\xA0");  // no-break space is not ASCII
  EXPECT_EQ(ascii::trimSpaces("\v\f"), "");
  EXPECT_EQ(ascii::trimSpaces(""), "");
}

TEST(Ascii, CaseChangesOnlyAsciiLetters) {
  // '@' and '[' stand on either side of 'A' to 'Z', and the two bytes after the blank are a UTF-8
  // letter that must stay as it is.
  EXPECT_EQ(ascii::lowered("Content-TYPE \xC3\x89[@]"), "content-type \xC3\x89[@]");
  EXPECT_EQ(ascii::uppered("config.port_x \xC3\xA9{`}"), "CONFIG.PORT_X \xC3\xA9{`}");
  // The last three pairs differ by 0x20, just as 'A' and 'a' do, so a comparison that merely
  // ignored that bit would wrongly call them equal.
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {{"Host", "hOST", true}, {"", "", true},    {"a", "ab", false},
               {"[", "{", false},      {"@", "`", false}, {"\xC3\xA9", "\xC3\x89", false}};
  for (const Case& c : cases) EXPECT_EQ(ascii::equalsIgnoreCase(c.a, c.b), c.equal) << c.a;
}

TEST(Ascii, LessIgnoreCaseOrdersAsTheLoweredTexts) {
  const struct {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"Admin", "admin", false},  // equal either way
      {"admin", "ADMIN", false}, {"abc", "ABD", true},
      {"ABD", "abc", false},     {"ab", "ABC", true},  // a prefix comes first
      {"", "a", true},           {"a", "", false},
      {"Z", "[", false},       // 'Z' is before '[' as a byte, 'z' after it
      {"_", "a", true},        // '_' (0x5F) before 'a', though after 'A'
      {"z", "\xE9", true},     // bytes past 0x7F compare unsigned, after ASCII
      {"\xC9", "\xE9", true},  // and are not case-folded
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii::lessIgnoreCase(c.a, c.b), c.less) << c.a << " < " << c.b;
    // Ties the order to lowered(), so a change to the folding or the byte order in one of them
    // alone shows up here.
    EXPECT_EQ(ascii::lessIgnoreCase(c.a, c.b), ascii::lowered(c.a) < ascii::lowered(c.b)) << c.a;
  }
}

}  // namespace
