// The check that a catalog translates what the pages and scripts show.
#include "i18n/message_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using i18n::MessageUse;

// Feeds a small script to scriptTexts and a small German catalog to checkTranslations, and
// compares the whole result in order, so an extra, lost or reordered item fails as well. The first
// function turns calls in a script into MessageUse records, and the second holds such records
// against a catalog. A use with an empty id links the two: the scan returns it for a call without
// a readable literal, and the check turns it into a complaint.
std::vector<std::string> ids(const std::vector<MessageUse>& uses) {
  std::vector<std::string> out;
  for (const MessageUse& use : uses) out.push_back(use.id + " @" + use.where);
  return out;
}

TEST(ScriptTexts, FindsEachLiteralPassedToT) {
  const std::string source =
      "var Q = window.Quillon;\n"
      "Q.showError(Q.t(\"The two passwords do not match.\"));\n"
      "box.textContent = window.Quillon.t( 'It\\'s %s', name) + Q.t(\"\\u00e9\\x41\\n\");\n"
      "Q.t(message);\n"
      "Q.at(\"not a text\"); Q.t2(\"nor this\"); data.t (\"nor this\");\n"
      "Q.t(\"unterminated);\n";
  auto uses = i18n::scriptTexts("static/signup.js", "signup.js", source);
  EXPECT_EQ(ids(uses), (std::vector<std::string>{
                           "The two passwords do not match. @static/signup.js:2",
                           "It's %s @static/signup.js:3",
                           "\xC3\xA9"
                           "A\n @static/signup.js:3",
                           " @static/signup.js:4",  // no literal: named by the check
                           " @static/signup.js:6",
                       }));
  // ids leaves the context out, so it is compared here.
  for (const MessageUse& use : uses) EXPECT_EQ(use.context, "signup.js");
}

TEST(CheckTranslations, NamesWhatIsMissingOrWrong) {
  auto catalog = i18n::Catalog::parse("de.po",
                                      "msgid \"Home\"\nmsgstr \"Startseite\"\n"
                                      "msgid \"%s left\"\nmsgstr \"noch %d\"\n"
                                      "msgid \"%[1]s of %[2]d\"\nmsgstr \"%[2]d von %[1]s\"\n"
                                      "msgid \"100%% sure\"\nmsgstr \"100 %% sicher\"\n"
                                      "msgctxt \"signup.js\"\nmsgid \"Busy\"\nmsgstr \"Belegt\"\n");
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  i18n::Language german{"de", std::move(*catalog)};
  std::vector<MessageUse> uses = {
      {"", "Home", "templates/index.html:3"},
      {"", "Home", "templates/_layout.html:20"},  // once is enough
      {"", "Sign up", "templates/index.html:5"},
      {"", "%s left", "templates/held.html:2"},
      {"", "%[1]s of %[2]d", "templates/held.html:3"},  // moved arguments are the same ones
      {"", "100%% sure", "templates/held.html:4"},
      {"signup.js", "Busy", "static/signup.js:9"},
      {"login.js", "Busy", "static/login.js:4"},  // another script's context
      {"login.js", "", "static/login.js:7"},
  };
  // Nine uses give four complaints, in the order of the uses. The first three begin with the
  // catalog's path, the last with the script's place, because there the script has to change.
  EXPECT_EQ(i18n::checkTranslations(german, "templates/locales/de.po", uses),
            (std::vector<std::string>{
                "templates/locales/de.po: no translation of \"Sign up\", used at "
                "templates/index.html:5",
                "templates/locales/de.po: the translation of \"%s left\" has other % directives "
                "than the text: \"noch %d\"",
                "templates/locales/de.po: no translation of \"Busy\" (context \"login.js\"), "
                "used at static/login.js:4",
                "static/login.js:7: a text to translate that is not written as a literal",
            }));
}

}  // namespace
