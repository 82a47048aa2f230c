// Which language a request gets: the Accept-Language field against the languages offered,
// the cookie above it, and the set of languages loaded from a catalog directory.
#include "i18n/languages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "i18n/accept_language.h"

namespace {

namespace fs = std::filesystem;

TEST(AcceptLanguage, PicksTheBestOfferedLanguage) {
  const std::vector<std::string> offered = {"en", "de", "fr", "es", "pt-BR"};
  const struct {
    const char* field;
    std::optional<const char*> want;
  } cases[] = {
      {"de", "de"},
      {"DE", "de"},               // tags match in any letter case
      {"de-AT", "de"},            // a region falls back to its language
      {"de-AT-x-private", "de"},  // subtag by subtag
      {"pt", "pt-BR"},            // a language takes its offered region
      {"fr-CH, fr;q=0.9, en;q=0.8, de;q=0.7", "fr"},
      {"it, es;q=0.5, en;q=0.4", "es"},  // the first one offered, by weight
      {"en;q=0.5, de", "de"},            // a higher weight later in the field
      {"es;q=0.8, fr;q=0.8", "es"},      // equal weights in the order sent
      {"de;q=1.000, fr;q=0.999", "de"},
      {"*", "en"},  // any: the site's default
      {"it, *;q=0.1", "en"},
      {"en;q=0, *", "de"},                // any but the refused default
      {"de-AT, de;q=0, fr;q=0.5", "fr"},  // a refused language is not fallen back to
      {"it, nl", std::nullopt},
      {"", std::nullopt},
      {"de;q=0", std::nullopt},
      {" de ; q = 0.5 ", "de"},    // blanks around the parts
      {"de;level=1;q=0.5", "de"},  // other parameters are ignored
      {"de;q=2, fr", "fr"},        // malformed elements are skipped
      {"de;q=0.5555, fr", "fr"},
      {"de;q=1.5, fr", "fr"},
      {"de;q, fr", "fr"},
      {"d_e, 123, fr", "fr"},
      {"toolongtag, fr", "fr"},
      {",,,fr,,", "fr"},
  };
  for (const auto& c : cases) {
    auto k = i18n::matchAcceptLanguage(c.field, offered, 0);
    if (c.want) {
      ASSERT_TRUE(k.has_value()) << c.field;
      EXPECT_EQ(offered[*k], *c.want) << c.field;
    } else {
      EXPECT_FALSE(k.has_value()) << c.field << " -> " << offered[*k];
    }
  }
}

TEST(AcceptLanguage, LanguageTags) {
  for (const char* good : {"de", "pt-BR", "zh-Hant-TW", "de-CH-1996", "abcdefgh"}) {
    EXPECT_TRUE(i18n::isLanguageTag(good)) << good;
  }
  for (const char* bad : {"", "-", "de-", "-de", "de_DE", "1de", "abcdefghi", "de-abcdefghi",
                          "de--at", "../de", "de.po", "*"}) {
    EXPECT_FALSE(i18n::isLanguageTag(bad)) << bad;
  }
}

class CatalogDirectory : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillon-i18n-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& languageName) {
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        << "msgctxt \"language name\"\nmsgid \"English\"\nmsgstr \"" << languageName << "\"\n";
  }

  std::vector<std::string> tags(const i18n::Languages& languages) {
    std::vector<std::string> out;
    for (const i18n::Language& language : languages.offered()) out.push_back(language.tag);
    return out;
  }

  std::string dir_;
};

TEST_F(CatalogDirectory, WithoutAListEveryCatalogAndEnglishAreOffered) {
  write("fr.po", "Français");
  write("de.po", "Deutsch");
  write("notes.txt", "not a catalog");
  auto languages = i18n::Languages::load(dir_, {});
  ASSERT_TRUE(languages.has_value()) << languages.error();
  EXPECT_EQ(tags(*languages), (std::vector<std::string>{"de", "en", "fr"}));
  EXPECT_EQ(languages->fallback().tag, "en");
  EXPECT_EQ(languages->find("DE")->name(), "Deutsch");
  EXPECT_EQ(languages->find("en")->name(), "English");  // no file: the texts as written
  EXPECT_EQ(languages->find("es"), nullptr);
}

TEST_F(CatalogDirectory, AListChoosesAndOrdersTheLanguages) {
  write("fr.po", "Français");
  write("de.po", "Deutsch");
  auto languages = i18n::Languages::load(dir_, {{"fr", "en"}, "fr"});
  ASSERT_TRUE(languages.has_value()) << languages.error();
  EXPECT_EQ(tags(*languages), (std::vector<std::string>{"fr", "en"}));
  EXPECT_EQ(languages->fallback().tag, "fr");
}

TEST_F(CatalogDirectory, AMissingDirectoryOffersEnglishAlone) {
  auto languages = i18n::Languages::load(dir_ + "/none", {});
  ASSERT_TRUE(languages.has_value()) << languages.error();
  EXPECT_EQ(tags(*languages), (std::vector<std::string>{"en"}));
}

TEST_F(CatalogDirectory, Refusals) {
  write("de.po", "Deutsch");
  auto missing = i18n::Languages::load(dir_, {{"de", "es"}, "en"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "cannot read catalog " + dir_ + "/es.po: No such file or directory");

  auto notOffered = i18n::Languages::load(dir_, {{}, "fr"});
  ASSERT_FALSE(notOffered.has_value());
  EXPECT_EQ(notOffered.error(),
            "Config.defaultlanguage fr is not one of the languages offered: de, en");

  write("de_DE.po", "Deutsch");
  auto badName = i18n::Languages::load(dir_, {});
  ASSERT_FALSE(badName.has_value());
  EXPECT_EQ(badName.error(),
            dir_ + "/de_DE.po: the file name is no language tag (write e.g. de.po or pt-BR.po)");
  fs::remove(dir_ + "/de_DE.po");

  std::ofstream(dir_ + "/fr.po") << "msgid \"a\"\n";
  auto unreadable = i18n::Languages::load(dir_, {});
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(), dir_ + "/fr.po:2: an entry without its msgstr");
}

TEST_F(CatalogDirectory, TheCookieComesFirstThenTheBrowserThenTheDefault) {
  write("de.po", "Deutsch");
  write("fr.po", "Français");
  auto languages = i18n::Languages::load(dir_, {{"en", "de", "fr"}, "de"});
  ASSERT_TRUE(languages.has_value()) << languages.error();
  const struct {
    std::optional<std::string_view> cookie, field;
    const char* want;
  } cases[] = {
      {std::nullopt, std::nullopt, "de"},      // nothing asked: the default
      {std::nullopt, "fr-CA,en;q=0.5", "fr"},  // the browser's languages
      {std::nullopt, "it", "de"},              // none offered: the default
      {"fr", "de", "fr"},                      // the reader's own choice first
      {"FR", std::nullopt, "fr"},
      {"it", "en", "en"},  // a cookie for no offered language counts not
      {"", "en", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(languages->choose(c.cookie, c.field).tag, c.want)
        << c.cookie.value_or("-") << " / " << c.field.value_or("-");
  }
}

}  // namespace
