// The language settings, and where the language switch may send a reader back to.
#include "accounts/languages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../support/settings.h"

namespace {

using test_support::settingsOf;

TEST(LanguageSettings, ReadsTheListAndTheDefault) {
  const struct {
    const char* languages;
    const char* fallback;
    std::vector<std::string> offered;
    std::string wantFallback;
  } cases[] = {
      {"", "", {}, "en"},                           // every catalog there is, English first choice
      {"de, fr,es", "", {"de", "fr", "es"}, "de"},  // no English: the first listed
      {"\tde,en ", " de ", {"de", "en"}, "de"},
      {"pt-BR,en", "PT-br", {"pt-BR", "en"}, "PT-br"},  // matched in any letter case
      {"", "fr", {}, "fr"},  // checked against the catalogs when they are read
  };
  for (const auto& c : cases) {
    auto got = accounts::readLanguageSettings(
        settingsOf({{"Config.languages", c.languages}, {"Config.defaultlanguage", c.fallback}}));
    ASSERT_TRUE(got.has_value()) << c.languages << ": " << got.error();
    EXPECT_EQ(got->offered, c.offered) << c.languages;
    EXPECT_EQ(got->fallback, c.wantFallback) << c.languages;
  }
}

TEST(LanguageSettings, RefusalsNameTheSetting) {
  const struct {
    const char* languages;
    const char* fallback;
    std::string error;
  } cases[] = {
      {"de,de_AT", "",
       "Config.languages = \"de,de_AT\" (/etc/quillon/config.json line 3): "
       "\"de_AT\" is no language tag (want tags such as de or pt-BR, separated by "
       "commas)"},
      {"de,,fr", "",
       "Config.languages = \"de,,fr\" (/etc/quillon/config.json line 3): \"\" is no "
       "language tag (want tags such as de or pt-BR, separated by commas)"},
      {"de,fr,DE", "",
       "Config.languages = \"de,fr,DE\" (/etc/quillon/config.json line 3): DE is "
       "listed twice"},
      {"", "en_US",
       "Config.defaultlanguage = \"en_US\" (/etc/quillon/config.json line 2): no "
       "language tag (want one such as en or de)"},
      {"de,fr", "en",
       "Config.defaultlanguage = \"en\" (/etc/quillon/config.json line 2): not one "
       "of Config.languages"},
  };
  for (const auto& c : cases) {
    auto got = accounts::readLanguageSettings(
        settingsOf({{"Config.languages", c.languages}, {"Config.defaultlanguage", c.fallback}}));
    ASSERT_FALSE(got.has_value()) << c.languages << " / " << c.fallback;
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(LanguageSwitch, GoesBackOnlyToAPathOfThisSite) {
  const struct {
    const char* back;
    const char* location;
  } cases[] = {
      {"/signup", "/signup"},
      {"/account?invite=a b", "/account?invite=a%20b"},
      {"/a b/ä", "/a%20b/%C3%A4"},
      {"/signup#top", "/signup"},  // a fragment stays on the reader's side
      {"/", "/"},
      {"", "/"},
      {"signup", "/"},            // relative
      {"//evil.example/", "/"},   // another host
      {"/\\evil.example", "/"},   // browsers read /\ as //
      {"/\t/evil.example", "/"},  // and drop tabs and line breaks inside a URL
      {"/\r\n/evil.example", "/"},
      {"/a\\b", "/"},
      {"https://evil.example/", "/"},
      {"javascript:alert(1)", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accounts::localLocation(c.back), c.location) << c.back;
  }
  EXPECT_EQ(accounts::localLocation("/" + std::string(2048, 'a')), "/");
}

}  // namespace
