// The one rule for whole-number settings and the one for truth values, and the error text that
// names a refused value's key, value and origin.
#include "config/values.h"

#include "../../support/settings.h"
#include "support.h"

namespace config::testing {
namespace {

using test_support::settingsOf;

constexpr std::uint64_t kDefault = 8080;

std::string refusedPort(const std::string& quotedValue) {
  return "Config.port = " + quotedValue +
         " (/etc/quillon/config.json line 2): not a whole number from 1 to 65535";
}

TEST(WholeNumberSetting, OneRuleForEveryValue) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> want;  // nullopt: refused
  } cases[] = {
      {"", kDefault},                          // not set: the default
      {" \t", kDefault},                       // blanks alone are not set either
      {"1", 1},                                // the least allowed
      {"65535", 65535},                        // the most allowed
      {" 100", 100},                           // blanks around are dropped
      {"100 ", 100},                           //
      {"\t443\t", 443},                        // tabs too
      {"0080", 80},                            // leading zeros are decimal, not octal
      {"0", std::nullopt},                     // below the least
      {"65536", std::nullopt},                 // above the most
      {"+5", std::nullopt},                    // no sign
      {"-1", std::nullopt},                    //
      {"0x10", std::nullopt},                  // decimal only
      {"1e3", std::nullopt},                   // no exponent
      {"80.0", std::nullopt},                  // no fraction
      {"1 000", std::nullopt},                 // no inner blanks
      {"99999999999999999999", std::nullopt},  // past 64 bits
      {"eighty", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got =
        readWholeNumber(settingsOf({{"Config.port", c.text}}), "Config.port", kDefault, 1, 65535);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << '"' << c.text << "\": " << got.error();
      EXPECT_EQ(*got, *c.want) << '"' << c.text << '"';
    } else {
      ASSERT_FALSE(got.has_value()) << '"' << c.text << '"';
      EXPECT_EQ(got.error(), refusedPort("\"" + std::string(c.text) + "\""));
    }
  }
}

TEST(WholeNumberSetting, TheErrorQuotesTheValueAsWrittenOnOneLine) {
  auto got =
      readWholeNumber(settingsOf({{"Config.port", " 1e3\t"}}), "Config.port", kDefault, 1, 65535);
  EXPECT_EQ(got.error(), refusedPort("\" 1e3\\t\""));
  // Only spaces and tabs are dropped.
  got = readWholeNumber(settingsOf({{"Config.port", "80\n"}}), "Config.port", kDefault, 1, 65535);
  EXPECT_EQ(got.error(), refusedPort("\"80\\n\""));
}

TEST(WholeNumberSetting, TheRangeIsTheCallers) {
  auto settings = settingsOf({{"Config.idletimeout", "0"}, {"Config.dbpoolsize", "4294967296"}});
  EXPECT_EQ(readWholeNumber(settings, "Config.idletimeout", 5, 0, 1000000).value(), 0u);
  EXPECT_EQ(readWholeNumber(settings, "Config.dbpoolsize", 4, 1, 10000).error(),
            "Config.dbpoolsize = \"4294967296\" (/etc/quillon/config.json line 2): not a whole "
            "number from 1 to 10000");
  // The default stands for "not set" and need not lie in the range.
  EXPECT_EQ(readWholeNumber(settings, "Config.port", 0, 1, 65535).value(), 0u);
}

TEST(TruthSetting, TrueFalseOneZero) {
  const struct {
    const char* text;
    std::optional<bool> want;  // nullopt: refused
  } cases[] = {
      {"", false},         {"  ", false},        {"true", true},        {"TRUE", true},
      {"True", true},      {" true\t", true},    {"1", true},           {"false", false},
      {"FALSE", false},    {"0", false},         {"yes", std::nullopt}, {"on", std::nullopt},
      {"2", std::nullopt}, {"01", std::nullopt}, {"t", std::nullopt},   {"truee", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got =
        readTruth(settingsOf({{"Config.securecookies", c.text}}), "Config.securecookies", false);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << '"' << c.text << "\": " << got.error();
      EXPECT_EQ(*got, *c.want) << '"' << c.text << '"';
    } else {
      ASSERT_FALSE(got.has_value()) << '"' << c.text << '"';
      EXPECT_EQ(got.error(), "Config.securecookies = \"" + std::string(c.text) +
                                 "\" (/etc/quillon/config.json line 2): not true or false "
                                 "(want true, false, 1 or 0)");
    }
  }
  EXPECT_TRUE(readTruth(settingsOf({}), "Config.accesslog", true).value());  // the default
}

}  // namespace
}  // namespace config::testing
