// The UTF-8 reader and writer shared by the configuration parsers, the templates and the JSON
// replies.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, DecodesOnlyShortestFormScalarValues) {
  struct Case {
    std::string bytes;
    char32_t value;
    size_t length;
    bool valid;
  } cases[] = {
      {"A!", U'A', 1, true},
      {"\xC3\xA9x", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\x80", 0xFFFD, 1, false},              // a continuation byte alone
      {"\xC0\x80", 0xFFFD, 1, false},          // overlong NUL
      {"\xE0\x80\xBC", 0xFFFD, 1, false},      // overlong '<'
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // a surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0xFFFD, 1, false},
      {"\xE2\x82", 0xFFFD, 1, false},   // cut short
      {"\xE2(\xAC", 0xFFFD, 1, false},  // not a continuation
  };
  for (const Case& c : cases) {
    utf8::Rune rune = utf8::decode(c.bytes);
    EXPECT_EQ(rune.value, c.value) << c.bytes;
    EXPECT_EQ(rune.length, c.length) << c.bytes;
    EXPECT_EQ(rune.valid, c.valid) << c.bytes;
  }
}

TEST(Utf8, EncodesScalarValuesAndReplacesTheRest) {
  for (char32_t c :
       {char32_t{0x41}, char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0x10FFFF}}) {
    std::string out;
    utf8::append(out, c);
    utf8::Rune back = utf8::decode(out);
    EXPECT_TRUE(back.valid);
    EXPECT_EQ(back.value, c);
    EXPECT_EQ(back.length, out.size());
  }
  for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string out;
    utf8::append(out, c);
    EXPECT_EQ(out, "\xEF\xBF\xBD");
  }
}

}  // namespace
