#include "i18n/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FormatText, FillsEachDirectiveWithItsArgument) {
  const std::vector<std::string> two = {"mary", "12"};
  struct Case {
    const char* pattern;
    const char* filled;
  };
  const Case cases[] = {
      {"no directive", "no directive"},
      {"Use %s?", "Use mary?"},
      {"%s: %d hours", "mary: 12 hours"},
      // A translation may put the arguments in another order.
      {"%[2]d hours for %[1]s", "12 hours for mary"},
      {"%[2]s, then %s", "12, then %s"},  // after the last one there is none left
      {"100%% of %s", "100% of mary"},
      // Nothing to take: kept as written, so that the fault shows.
      {"%s %s %s", "mary 12 %s"},
      {"%[3]s", "%[3]s"},
      {"%[0]s %[x]s %[", "%[0]s %[x]s %["},
      {"ends in %", "ends in %"},
      {"% s", "% s"},
  };
  for (const Case& c : cases) EXPECT_EQ(i18n::formatText(c.pattern, two), c.filled) << c.pattern;
}

TEST(FormatText, ArgumentsAreNotReadAgain) {
  const std::vector<std::string> args = {"%s%d", "x"};
  EXPECT_EQ(i18n::formatText("%s and %s", args), "%s%d and x");
}

}  // namespace
