// One JavaScript escaper, four rule sets: where each writes something different.
#include <gtest/gtest.h>

#include <string>

#include "html/escape.h"

namespace {

using html::detail::JsIn;

// The output string starts empty on every call, so the result holds the text of one rule set only.
std::string escaped(std::string_view s, JsIn in) {
  std::string out;
  html::detail::appendJsEscaped(s, in, out);
  return out;
}

TEST(JsEscape, EachPlaceKeepsItsOwnRules) {
  // The columns are filled by position and all have the same type, so two swapped columns would
  // still compile. Their order is input, then String, Template, Regexp and JsFunc, as the loop
  // below reads them.
  struct Case {
    const char* in;
    const char* string;
    const char* templ;
    const char* regexp;
    const char* func;
  } cases[] = {
      {"'", "\\u0027", "\\u0027", "\\u0027", "\\'"},
      {"\"", "\\u0022", "\\u0022", "\\u0022", "\\\""},
      {"/", "\\/", "\\/", "\\/", "/"},
      {"\n\r\t", "\\n\\r\\t", "\\n\\r\\t", "\\n\\r\\t", "\\u000A\\u000D\\u0009"},
      {"<=>", "\\u003c\\u003d\\u003e", "\\u003c\\u003d\\u003e", "\\u003c\\u003d\\u003e",
       "\\u003C\\u003D\\u003E"},
      {"\x1f\x7f", "\\u001f\\u007f", "\\u001f\\u007f", "\\u001f\\u007f", "\\u001F\\u007F"},
      {"$", "$", "\\u0024", "\\$", "$"},
      {"a.b", "a.b", "a.b", "a\\.b", "a.b"},
      {"\\ \xE2\x80\xA8", "\\\\ \\u2028", "\\\\ \\u2028", "\\\\ \\u2028", "\\\\ \\u2028"},
      {"\xE2\x80", "\xE2\x80", "\xE2\x80", "\xE2\x80", "\xE2\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped(c.in, JsIn::String), c.string) << c.in;
    EXPECT_EQ(escaped(c.in, JsIn::Template), c.templ) << c.in;
    EXPECT_EQ(escaped(c.in, JsIn::Regexp), c.regexp) << c.in;
    EXPECT_EQ(escaped(c.in, JsIn::JsFunc), c.func) << c.in;
  }
}

}  // namespace
