// The functions that render a page for its reader: texts from the reader's catalog, the
// language switch, the scripts' texts, and the list of texts the templates translate.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "html/template_set.h"
#include "i18n/languages.h"
#include "tests/unit/html/case_names.h"

namespace {

using Files = std::map<std::string, std::string>;

// German and English, the texts of one catalog directory written as files.
const i18n::Languages& languages() {
  // Loaded once, on the first call, and kept until the program ends. Readers hold a pointer to
  // this object, so it must outlive them and stay at one address.
  static const i18n::Languages loaded =
      [] {
        std::string dir = testing::TempDir() + "/quillon-translate-test";
        std::filesystem::create_directories(dir);
        // The stream is a temporary that closes at the end of this statement, so the catalog is
        // complete before load() reads the directory. Entries with a msgctxt such as "signup.js"
        // are the ones {{messages "signup.js"}} collects, while {{t}} uses those without a
        // context.
        std::ofstream(dir + "/de.po")
            << "msgctxt \"language name\"\nmsgid \"English\"\nmsgstr \"Deutsch\"\n\n"
               "msgid \"Sign up\"\nmsgstr \"Registrieren\"\n\n"
               "msgid \"Hello %s, you have %d messages\"\nmsgstr \"Hallo %s, Sie haben %d "
               "Nachrichten\"\n\n"
               "msgid \"%[1]s at %[2]s\"\nmsgstr \"%[2]s: %[1]s\"\n\n"
               "msgid \"Tom & Jerry\"\nmsgstr \"<b>Tom</b> & \\\"Jerry\\\"\"\n\n"
               "msgctxt \"signup.js\"\nmsgid \"Checking…\"\nmsgstr \"Prüfe…\"\n\n"
               "msgctxt \"signup.js\"\nmsgid \"</script>\"\nmsgstr \"</script><!--\"\n\n"
               "msgctxt \"quillon.js\"\nmsgid \"Busy\"\nmsgstr \"Belegt\"\n";
        // Only de.po exists, as English texts are the message ids themselves. The order en, de is
        // also the order in which {{range languages}} lists them.
        return i18n::Languages::load(dir, {{"en", "de"}, "en"}).value();
      }();
  return loaded;
}

struct TranslateCase {
  const char* what;
  std::string source;
  // Looked up with find(), so it has to be one of the codes languages() was loaded with.
  const char* language;  // the reader's
  std::string want;
};

// With the arguments "ann" and "home", the translation "%[2]s: %[1]s" gives "home: ann". In the
// rows on scripts, "<" and "/" are escaped inside the JSON, so that a text holding </script>
// cannot end the element. Their keys come out sorted across all the scripts named, and a script
// without texts, "nothing.js", adds nothing. The language switch row shows the reader's path
// "/sign up?a" encoded for a query as %2Fsign%20up%3Fa.
const TranslateCase kCases[] = {
    {"a text in the reader's language", "{{t \"Sign up\"}}", "de", "Registrieren"},
    {"a text the catalog lacks stays English", "{{t \"Log in\"}}", "de", "Log in"},
    {"English needs no catalog", "{{t \"Sign up\"}}", "en", "Sign up"},
    {"arguments are formatted as printf does", "{{t \"Hello %s, you have %d messages\" .name 3}}",
     "de", "Hallo Ann, Sie haben 3 Nachrichten"},
    {"arguments of an English text", "{{t \"Hello %s, you have %d messages\" .name 3}}", "en",
     "Hello Ann, you have 3 messages"},
    {"a translation may move its arguments", "{{t \"%[1]s at %[2]s\" \"ann\" \"home\"}}", "de",
     "home: ann"},
    {"translations are escaped like any text",
     "<p title=\"{{t \"Tom & Jerry\"}}\">{{t \"Tom & Jerry\"}}</p>", "de",
     "<p title=\"&lt;b&gt;Tom&lt;/b&gt; &amp; &#34;Jerry&#34;\">&lt;b&gt;Tom&lt;/b&gt; &amp; "
     "&#34;Jerry&#34;</p>"},
    {"a title for a called template",
     "{{define \"header\"}}<title>{{.}}</title>{{end}}{{template \"header\" t \"Sign up\"}}", "de",
     "<title>Registrieren</title>"},
    {"lang", "<html lang=\"{{lang}}\">", "de", "<html lang=\"de\">"},
    {"the language switch",
     "{{range languages}}<a href=\"/language?set={{.}}&amp;back={{pagepath}}\""
     "{{if eq . lang}} aria-current=\"true\"{{end}}>{{languagename .}}</a>{{end}}",
     "de",
     "<a href=\"/language?set=en&amp;back=%2Fsign%20up%3Fa\">English</a>"
     "<a href=\"/language?set=de&amp;back=%2Fsign%20up%3Fa\" aria-current=\"true\">Deutsch</a>"},
    {"a script's texts as a JSON object",
     "<script type=\"application/json\" id=\"messages\">{{messages \"signup.js\"}}</script>", "de",
     "<script type=\"application/json\" id=\"messages\">"
     "{\"\\u003c\\/script\\u003e\":\"\\u003c\\/script\\u003e\\u003c!--\",\"Checking…\":\"Prüfe…\"}"
     "</script>"},
    {"several scripts' texts in one object",
     "<script type=\"application/json\">{{messages \"quillon.js\" \"nothing.js\" \"signup.js\"}}"
     "</script>",
     "de",
     "<script type=\"application/json\">{\"\\u003c\\/script\\u003e\":\"\\u003c\\/script\\u003e"
     "\\u003c!--\",\"Busy\":\"Belegt\",\"Checking…\":\"Prüfe…\"}</script>"},
    {"no texts for English scripts",
     "<script type=\"application/json\">{{messages \"signup.js\"}}</script>", "en",
     "<script type=\"application/json\">{}</script>"},
};

void PrintTo(const TranslateCase& c, std::ostream* os) {
  *os << c.what;
}

class TranslateCases : public testing::TestWithParam<TranslateCase> {};

// The same with the texts written ahead for the reader's languages.
TEST_P(TranslateCases, WritesTheReadersText) {
  const TranslateCase& c = GetParam();
  // Runs each row twice with the same expected text: first with texts looked up while rendering,
  // then with texts prepared by translateFor().
  for (bool ahead : {false, true}) {
    // Built anew in each round, so the first one works on a set that translateFor() has never
    // touched.
    auto set = html::TemplateSet::fromSources({{"main", c.source}});
    ASSERT_TRUE(set) << set.error();
    if (ahead) set->translateFor(languages());
    html::Reader reader{&languages(), languages().find(c.language), "/sign up?a"};
    std::string out;
    auto rendered = set->render("main", {{"name", "Ann"}}, out, reader);
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ(out, c.want) << (ahead ? "written ahead" : "looked up");
  }
}

INSTANTIATE_TEST_SUITE_P(Html, TranslateCases, testing::ValuesIn(kCases),
                         html::testing::namedByWhat(kCases));

// Called without a reader, render falls back to English as the only language and "/" as the page
// path.
TEST(Translate, WithoutAReaderTheTextsAreTheTemplatesOwn) {
  auto set = html::TemplateSet::fromSources(
      {{"main",
        "{{lang}} {{t \"Sign up\"}} {{range languages}}{{languagename .}}{{end}} {{pagepath}}"}});
  ASSERT_TRUE(set) << set.error();
  std::string out;
  ASSERT_TRUE(set->render("main", {}, out));
  EXPECT_EQ(out, "en Sign up English /");
}

// What is written ahead is only what rendering would write: the shipped pages, in every
// language and for a reader of languages the set was not translated for.
TEST(Translate, TextsWrittenAheadMakeTheSamePages) {
  // A relative path, so the test must run from the directory that holds templates/.
  auto plain = html::TemplateSet::loadDirectory("templates");
  auto ahead = html::TemplateSet::loadDirectory("templates");
  ASSERT_TRUE(plain && ahead);
  auto shipped = i18n::Languages::load("templates/locales", {});
  ASSERT_TRUE(shipped) << shipped.error();
  // Only this set is prepared; the other stays as it was loaded and serves as the reference.
  ahead->translateFor(*shipped);
  // The user name contains markup, so the two sets are compared on escaped values too.
  const html::Values values = {{"username", "ann<b>"},
                               {"maildomain", "example.org"},
                               {"imaphost", "mx.example.org"},
                               {"imapport", "993"}};
  // Counts the pages compared, since a loop that matched no file would otherwise pass without
  // checking anything.
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator("templates")) {
    std::string name = entry.path().filename().string();
    if (!name.ends_with(".html")) continue;
    // The third reader brings the small test catalog, for which the set was not prepared, so it
    // must get that catalog's texts and not the ones written ahead.
    for (const html::Reader& reader : {html::Reader{&*shipped, shipped->find("de"), "/a b"},
                                       html::Reader{&*shipped, shipped->find("en"), "/"},
                                       html::Reader{&languages(), languages().find("de"), "/"}}) {
      // Both buffers are new for each reader because render appends.
      std::string want;
      std::string got;
      auto a = plain->render(name, values, want, reader);
      auto b = ahead->render(name, values, got, reader);
      // A page may fail with these few values. What counts is that both sets fail or succeed
      // alike, and the next check also compares what was written up to a failure.
      ASSERT_EQ(a.has_value(), b.has_value()) << name;
      EXPECT_EQ(got, want) << name;
    }
    ++pages;
  }
  EXPECT_GT(pages, 20);
}

// These sources load, and the mistake shows only when the call runs. A wrong number of arguments
// is reported without "error calling", unlike an error from the function itself.
TEST(Translate, FailuresNameTheCall) {
  const struct {
    std::string source, error;
  } cases[] = {
      {"{{t 1}}", "main:1: executing \"main\": error calling t: the text must be text, not int"},
      {"{{t}}", "main:1: executing \"main\": wrong number of args for t: want at least 1 got 0"},
      {"{{languagename \"it\"}}",
       "main:1: executing \"main\": error calling languagename: no language it is offered"},
      {"<script type=\"application/json\">{{messages .}}</script>",
       "main:1: executing \"main\": error calling messages: the script name must be text, not map"},
  };
  for (const auto& c : cases) {
    auto set = html::TemplateSet::fromSources({{"main", c.source}});
    ASSERT_TRUE(set) << set.error();
    std::string out;
    // With no values given, the dot is an empty map, which is why {{messages .}} complains of a
    // map. "it" fails because this reader is offered only en and de.
    auto rendered = set->render("main", {}, out, {&languages(), languages().find("de"), "/"});
    ASSERT_FALSE(rendered) << c.source;
    EXPECT_EQ(rendered.error(), c.error);
  }
}

// Nothing is rendered here, so texts in branches, loops and nested calls are found without being
// run. {{t .x}} is not in the list, because its text is known only when rendering.
TEST(Translate, TheSetListsEveryTextItTranslates) {
  auto set = html::TemplateSet::fromSources({
      {"a.html",
       "{{t \"One\"}}\n{{if .x}}{{t \"Two\" (t \"Three\")}}{{end}}\n"
       "{{template \"b\" t \"Four\"}}{{with $v := t \"Five\"}}{{end}}{{t .x}}"},
      {"b", "{{define \"b\"}}{{range .}}{{printf \"%s\" (t \"Six\")}}{{end}}{{end}}"},
  });
  ASSERT_TRUE(set) << set.error();
  std::vector<std::string> got;
  for (const i18n::MessageUse& use : set->translatedTexts()) {
    // Texts used through {{t}} have no context, unlike the catalog entries that belong to a
    // script.
    EXPECT_EQ(use.context, "");
    got.push_back(use.id + " @" + use.where);
  }
  // Sorted so that the test does not depend on the order of the list.
  std::ranges::sort(got);
  EXPECT_EQ(got, (std::vector<std::string>{"Five @a.html:3", "Four @a.html:3", "One @a.html:1",
                                           "Six @b:1", "Three @a.html:2", "Two @a.html:2"}));
}

}  // namespace
