// The PO reader: what translators' files hold reads as they mean it, and everything else is
// refused at its line.
#include "i18n/po_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/catalog.h"

namespace {

using i18n::parsePo;
using i18n::PoEntry;

// Runs parsePo over short PO texts and compares either the entries it returns or the exact error,
// then tests quotePo and Catalog, which build on the same format. The parser keeps the header,
// fuzzy entries and untranslated ones, each with its line; Catalog leaves these out when it
// answers lookups. Accepted input goes through expectEntries, while refused input is compared by
// its whole message, file name and line included.
struct Want {
  std::string context, id, text;
  bool fuzzy;
  int line;
};

// A failed ASSERT leaves only this helper, so the caller goes on to its next case.
void expectEntries(const std::string& text, const std::vector<Want>& want) {
  auto got = parsePo("de.po", text);
  ASSERT_TRUE(got.has_value()) << got.error();
  // Has to hold before the loop, which indexes the parsed entries by the positions of the wanted
  // ones.
  ASSERT_EQ(got->size(), want.size()) << text;
  for (size_t k = 0; k < want.size(); ++k) {
    const PoEntry& e = (*got)[k];
    EXPECT_EQ(e.context, want[k].context) << k;
    EXPECT_EQ(e.id, want[k].id) << k;
    EXPECT_EQ(e.text, want[k].text) << k;
    EXPECT_EQ(e.fuzzy, want[k].fuzzy) << k;
    EXPECT_EQ(e.line, want[k].line) << k;
  }
}

TEST(PoFile, ReadsWhatTranslatorsWrite) {
  const struct {
    const char* what;
    std::string text;
    std::vector<Want> want;
  } cases[] = {
      {"one entry",
       "msgid \"Sign up\"\nmsgstr \"Registrieren\"\n",
       {{"", "Sign up", "Registrieren", false, 1}}},
      {"the header and comments of every kind",
       "# translator\n#. extracted\n#: templates/index.html:3\nmsgid \"\"\nmsgstr \"\"\n"
       "\"Language: de\\n\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
       "#| msgid \"Old\"\nmsgid \"Home\"\nmsgstr \"Startseite\"\n",
       {{"", "", "Language: de\nContent-Type: text/plain; charset=UTF-8\n", false, 4},
        {"", "Home", "Startseite", false, 10}}},
      {"strings continued over lines",
       "msgid \"\"\n\"Long \"\n\"text\"\nmsgstr \"Langer \"\n  \"Text\"\n",
       {{"", "Long text", "Langer Text", false, 1}}},
      {"every escape",
       "msgid \"a\"\nmsgstr \"\\n\\t\\r\\\"\\\\\\a\\b\\f\\v\\?\\'\\101\\x42\\7\"\n",
       {{"", "a", "\n\t\r\"\\\a\b\f\v?'AB\a", false, 1}}},
      {"a context",
       "msgctxt \"language name\"\nmsgid \"English\"\nmsgstr \"Deutsch\"\n",
       {{"language name", "English", "Deutsch", false, 2}}},
      {"the same text in two contexts",
       "msgid \"Save\"\nmsgstr \"Sichern\"\nmsgctxt \"signup.js\"\nmsgid \"Save\"\nmsgstr "
       "\"Speichern\"\n",
       {{"", "Save", "Sichern", false, 1}, {"signup.js", "Save", "Speichern", false, 4}}},
      {"a fuzzy flag among others",
       "#, c-format, fuzzy\nmsgid \"%s left\"\nmsgstr \"noch %s\"\n\nmsgid \"b\"\nmsgstr \"c\"\n",
       {{"", "%s left", "noch %s", true, 2}, {"", "b", "c", false, 5}}},
      {"obsolete entries are skipped",
       "#~ msgid \"Gone\"\n#~ msgstr \"Weg\"\nmsgid \"a\"\nmsgstr \"b\"\n",
       {{"", "a", "b", false, 3}}},
      {"a byte order mark, CR LF and blanks around",
       "\xEF\xBB\xBFmsgid \"a\"\r\n  msgstr\t\"\xC3\xA4\"  \r\n\r\n",
       {{"", "a", "\xC3\xA4", false, 1}}},
      {"an untranslated entry", "msgid \"a\"\nmsgstr \"\"\n", {{"", "a", "", false, 1}}},
      {"no entries at all", "# only a comment\n\n", {}},
      {"the empty file", "", {}},
  };
  for (const auto& c : cases) {
    // Failures are reported at lines inside expectEntries, so the case's name has to come from
    // here.
    SCOPED_TRACE(c.what);
    expectEntries(c.text, c.want);
  }
}

TEST(PoFile, RefusesAtTheLine) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"msgid \"a\"\nmsgstr \"b\"\nmsgid \"a\"\nmsgstr \"c\"\n",
       "de.po:3: a second definition of this message"},
      {"msgid \"a\"\nmsgid \"b\"\nmsgstr \"c\"\n",
       "de.po:2: msgid follows a msgid without its msgstr"},
      {"msgid \"a\"\n\nmsgstr \"b\"\n", "de.po:2: an entry without its msgstr"},
      {"msgid \"a\"\n", "de.po:2: an entry without its msgstr"},
      {"msgstr \"b\"\n", "de.po:1: msgstr without a msgid before it"},
      {"msgid \"a\"\nmsgstr \"b\"\nmsgstr \"c\"\n", "de.po:3: a second msgstr in one entry"},
      {"msgid \"a\"\nmsgctxt \"c\"\nmsgstr \"b\"\n",
       "de.po:2: msgctxt must come first in its entry"},
      {"msgid \"a\"\n# note\nmsgstr \"b\"\n",
       "de.po:2: a comment inside an entry, before its msgstr"},
      {"\"stray\"\n", "de.po:1: a string that continues no msgctxt, msgid or msgstr"},
      {"msgid a\nmsgstr \"b\"\n", "de.po:1: expected a string in double quotes"},
      {"msgid \"a\nmsgstr \"b\"\n", "de.po:1: a string without its closing quote"},
      {"msgid \"a\" x\nmsgstr \"b\"\n", "de.po:1: text after the closing quote"},
      {"msgid \"a\\q\"\nmsgstr \"b\"\n", "de.po:1: an unknown escape \\q"},
      {"msgid \"a\\x\"\nmsgstr \"b\"\n", "de.po:1: \\x without hex digits"},
      {"msgid \"a\\777\"\nmsgstr \"b\"\n", "de.po:1: an octal escape past \\377"},
      {"msgid \"a\"\nmsgstr \"b\x01\"\n",
       "de.po:2: a control character in a string (write it as an escape such as \\n)"},
      {"msgid \"a\"\nmsgstr \"\\0\"\n", "de.po:1: a NUL byte in a string"},
      {"msgid \"a\"\nmsgstr \"\xC3\"\n", "de.po:1: a string that is not UTF-8"},
      {"msgid \"a\"\nmsgstr \"\\303\"\n", "de.po:1: a string that is not UTF-8"},
      {"msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n",
       "de.po:1: the header names charset iso-8859-1; only UTF-8 catalogs are read"},
      {"msgid \"file\"\nmsgid_plural \"files\"\n",
       "de.po:2: plural forms (msgid_plural) are not supported"},
      {"msgid \"a\"\nmsgstr[0] \"b\"\n", "de.po:2: plural forms (msgstr[0]) are not supported"},
      {"msgids \"a\"\n", "de.po:1: expected msgctxt, msgid, msgstr, a string or a comment"},
  };
  for (const auto& c : cases) {
    auto got = parsePo("de.po", c.text);
    // Stops at the first input that is wrongly accepted, since there is no error to read in that
    // case.
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

// Writes each text with quotePo and reads it back with parsePo. The parser refuses a raw \x01
// inside a string, so the round trip works only if quotePo writes that byte as an escape.
TEST(PoFile, QuotedTextReadsBackAsItWas) {
  const std::string texts[] = {"",
                               "plain",
                               "\"quoted\" \\ back",
                               "line\nbreak\ttab\r",
                               std::string("\x01\x1F\x7F", 3),
                               "\xC3\xA4\xE2\x80\xA8"};
  for (const std::string& text : texts) {
    // The x keeps the msgid from being empty, as an empty one marks the header entry. quotePo
    // supplies the surrounding quotes itself.
    std::string file =
        "msgid " + i18n::quotePo("x" + text) + "\nmsgstr " + i18n::quotePo(text) + "\n";
    auto got = parsePo("t.po", file);
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].text, text);
  }
}

// A catalog far larger than any language's reads whole: its size is no limit, and reading
// takes time in proportion to it (a quadratic reader would take minutes here).
TEST(PoFile, AWholeBigFileReads) {
  std::string text;
  constexpr int kEntries = 100000;
  for (int k = 0; k < kEntries; ++k) {
    // The number in the msgid makes every message unique, while k % 10 spreads them evenly over
    // the contexts c0 to c9. Each msgstr is continued over three lines, so joining strings is
    // exercised 100000 times.
    text += "#. note\nmsgctxt \"c" + std::to_string(k % 10) + "\"\nmsgid \"text " +
            std::to_string(k) + "\"\nmsgstr \"\"\n\"Text \"\n\"" + std::to_string(k) + "\"\n\n";
  }
  // One string of 12 MiB, so that a single long value is covered as well as many short ones.
  text += "msgid \"long\"\nmsgstr \"" + std::string(12 << 20, 'x') + "\"\n";
  // Guards the test's own input: the entries have to add more than 4 MiB to the long string, or
  // the file would not be as big as intended.
  ASSERT_GT(text.size(), size_t{16} << 20);
  auto catalog = i18n::Catalog::parse("big.po", text);
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  // The one added is the "long" message, which has no context and so is in none of the ten counted
  // below.
  EXPECT_EQ(catalog->size(), size_t{kEntries} + 1);
  // 99997 % 10 is 7, hence the context c7. The null check comes first because the next line
  // dereferences the result.
  ASSERT_NE(catalog->find("c7", "text 99997"), nullptr);
  EXPECT_EQ(*catalog->find("c7", "text 99997"), "Text 99997");
  EXPECT_EQ(catalog->find("", "long")->size(), size_t{12} << 20);
  // 100000 messages over ten contexts make 10000 in each.
  EXPECT_EQ(catalog->context("c3").size(), size_t{kEntries / 10});
}

TEST(Catalog, TranslatesOnlyWhatIsTranslatedAndConfirmed) {
  auto catalog = i18n::Catalog::parse("de.po",
                                      "msgid \"\"\nmsgstr \"Language: de\\n\"\n\n"
                                      "msgid \"Home\"\nmsgstr \"Startseite\"\n\n"
                                      "msgid \"Empty\"\nmsgstr \"\"\n\n"
                                      "#, fuzzy\nmsgid \"Guess\"\nmsgstr \"Vermutung\"\n\n"
                                      "msgctxt \"signup.js\"\nmsgid \"Home\"\nmsgstr \"Heim\"\n");
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  // Five entries are parsed and two count: the header, the empty translation and the fuzzy one are
  // left out.
  EXPECT_EQ(catalog->size(), 2u);
  EXPECT_EQ(*catalog->find("", "Home"), "Startseite");
  EXPECT_EQ(*catalog->find("signup.js", "Home"), "Heim");
  EXPECT_EQ(catalog->find("", "Empty"), nullptr);
  EXPECT_EQ(catalog->find("", "Guess"), nullptr);
  EXPECT_EQ(catalog->find("", ""), nullptr);  // the header is no translation
  // "Home" exists without a context and under signup.js, yet a lookup under a third context falls
  // back to neither.
  EXPECT_EQ(catalog->find("other.js", "Home"), nullptr);
  EXPECT_EQ(catalog->context("signup.js"), (i18n::Texts{{"Home", "Heim"}}));
  EXPECT_TRUE(catalog->context("other.js").empty());
}

// The message joins the path with the system's own reason, so it tells a missing file from one
// that was read and refused.
TEST(Catalog, ALoadErrorNamesTheFile) {
  auto missing = i18n::Catalog::load("/nonexistent/de.po");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "cannot read catalog /nonexistent/de.po: No such file or directory");
}

}  // namespace
