// The default pages and their catalogs, as shipped: every catalog translates every text the
// templates and scripts show, and every page renders in every language. (The tests run in
// the source directory.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/form_texts.h"
#include "accounts/languages.h"
#include "html/template_set.h"
#include "i18n/languages.h"
#include "i18n/message_check.h"

namespace {

const std::vector<std::string> kShipped = {"de", "en", "es", "fr"};

TEST(ShippedCatalogs, TranslateEveryTextOfThePagesAndScripts) {
  auto templates = html::TemplateSet::loadDirectory("templates");
  ASSERT_TRUE(templates.has_value()) << templates.error();
  auto languages = i18n::Languages::load("templates/locales", {});
  ASSERT_TRUE(languages.has_value()) << languages.error();
  std::vector<std::string> tags;
  for (const i18n::Language& language : languages->offered()) tags.push_back(language.tag);
  EXPECT_EQ(tags, kShipped);

  std::vector<i18n::MessageUse> uses = accounts::textsInUse(*templates, "static");
  EXPECT_GE(uses.size(), 15u);  // the layout's and the start page's texts at least
  // The form pages are there, so the server's messages on a refused form are in use too.
  EXPECT_EQ(
      std::ranges::count(uses, std::string(accounts::kFormContext), &i18n::MessageUse::context),
      static_cast<std::ptrdiff_t>(accounts::allFormTexts().size()));
  for (const i18n::Language& language : languages->offered()) {
    std::vector<i18n::MessageUse> all = uses;
    all.push_back({std::string(i18n::kNameContext), std::string(i18n::kNameText), "the switch"});
    EXPECT_EQ(i18n::checkTranslations(language, language.tag + ".po", all),
              std::vector<std::string>())
        << language.tag;
  }
}

TEST(ShippedCatalogs, EveryPageRendersInEveryLanguage) {
  auto templates = html::TemplateSet::loadDirectory("templates");
  ASSERT_TRUE(templates.has_value()) << templates.error();
  auto languages = i18n::Languages::load("templates/locales", {});
  ASSERT_TRUE(languages.has_value()) << languages.error();
  std::vector<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator("templates")) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".html") && !name.starts_with("_")) pages.push_back(name);
  }
  EXPECT_GE(pages.size(), 20u);
  for (const std::string& page : pages) {
    for (const i18n::Language& language : languages->offered()) {
      std::string out;
      auto rendered = templates->render(page, {}, out, {&*languages, &language, "/"});
      ASSERT_TRUE(rendered.has_value()) << rendered.error();
      EXPECT_NE(out.find("<html lang=\"" + language.tag + "\">"), std::string::npos)
          << page << " in " << language.tag;
    }
  }
}

}  // namespace
