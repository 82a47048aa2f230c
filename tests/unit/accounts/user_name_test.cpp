// The form of a new account's user name, and the lower-case name offered for one with capitals.
#include "accounts/user_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UserName, IsADotAtomOfLowerCaseLettersAndDigitsOfAtMost64Bytes) {
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"a", true},
      {"0", true},
      {"mary.smith", true},
      {"a.b.c9", true},
      {std::string(64, 'a'), true},
      {std::string(31, 'a') + "." + std::string(32, 'b'), true},  // 64 with a full stop
      {std::string(65, 'a'), false},                              // past RFC 5321's local part
      {"", false},
      {".", false},           // the mailbox directory of every user
      {"..", false},          // the directory above it
      {".lead", false},       // a full stop first,
      {"trail.", false},      // last,
      {"a..b", false},        // or doubled needs quoting in an address
      {"Mary.Smith", false},  // the mail server looks up lower case only
      {"a b", false},
      {"a_b", false},
      {"a-b", false},
      {"a@b", false},
      {"abc\n", false},
      {std::string("a\0b", 3), false},
      {"\xc3\xa4", false},  // ä
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accounts::acceptableUsername(c.name), c.accepted) << '"' << c.name << '"';
  }
}

TEST(UserName, CapitalsAreOfferedInLowerCaseWhenThatIsAName) {
  const struct {
    const char* typed;
    const char* offered;  // nullptr: nothing to offer
  } cases[] = {
      {"Mary.Smith", "mary.smith"}, {"ANN", "ann"},
      {"mary.smith", nullptr},   // already a name
      {"Mary..Smith", nullptr},  // lower case does not mend a doubled full stop
      {"Mary Smith", nullptr},      {"bad name", nullptr},
  };
  for (const auto& c : cases) {
    auto offered = accounts::lowerCaseSuggestion(c.typed);
    if (c.offered == nullptr) {
      EXPECT_FALSE(offered.has_value()) << c.typed;
    } else {
      EXPECT_EQ(offered, c.offered) << c.typed;
    }
  }
}

}  // namespace
