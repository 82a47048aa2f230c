// Percent-encoding: %XX out in upper case, either case in.
#include "text/percent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(Percent, EncodesWhatTheCallerDoesNotKeep) {
  std::string out;
  // The predicate keeps '%' too, so it comes out bare, and the "%%7F" at the end is that sign
  // followed by the escape for 0x7F.
  percent::appendEncoded(out, "a b/\xC3\xA9%\x7F",
                         [](unsigned char b) { return b > 0x20 && b < 0x7F; });
  EXPECT_EQ(out, "a%20b/%C3%A9%%7F");
  out.clear();
  percent::appendEncoded(out, '\0');
  EXPECT_EQ(out, "%00");
}

TEST(Percent, DecodesOrRefusesAMalformedEscape) {
  struct Case {
    const char* in;
    // Only a literal '+' turns into a space; one decoded from %2B stays a plus.
    bool plusIsSpace;
    // One bad escape refuses the whole input, even after good text as in "ab%4".
    std::optional<std::string> out;
  } cases[] = {
      {"a%2Fb%2fc", false, "a/b/c"}, {"a+b", false, "a+b"},
      {"a+b%2B", true, "a b+"},      {"%00", false, std::string(1, '\0')},
      {"%", false, std::nullopt},    {"%4", false, std::nullopt},
      {"ab%4", false, std::nullopt}, {"%G1", false, std::nullopt},
      {"%1g", false, std::nullopt},  {"", false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(percent::decode(c.in, c.plusIsSpace), c.out) << c.in;
}

}  // namespace
