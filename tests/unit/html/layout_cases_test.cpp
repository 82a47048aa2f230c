// The patterns operators bring from layouts written for this template language elsewhere:
// template text and the output it must give, or the error it must stop with.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "html/template_set.h"
#include "tests/unit/html/case_names.h"

namespace {

using Files = std::map<std::string, std::string>;

// One row: a set of files and the result of rendering "main" from it. There is no field for
// values, because the test gives every row the same kValues.
struct LayoutCase {
  const char* what;
  // The map orders files by name, whatever order a row lists them in. The rows on repeated
  // definitions depend on this: a.html and b.html sort before main, so the block in main is the
  // later one and wins. Calls do not depend on it, as main can call a template from t.html.
  Files files;  // "main" is rendered
  // Includes what was written before a failure: "a{{lt 1 2 3}}" wants "a" along with its error.
  std::string want;
  // The "load: " and "render: " prefixes are put on by the test, not by the library, to record
  // which stage failed.
  std::string error;  // "load: ..." or "render: ..."; empty when it renders
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.what;
}

// Shared by the whole table and by the nesting test below, whose expected size counts the three
// letters of Ann. Rows that use .missing rely on there being no such key; adding one would change
// their result. The key "empty" is different: it exists, but its text has no characters.
const html::Values kValues = {{"name", "Ann"}, {"empty", ""}, {"color", "color:red"}};

std::string exec(const std::string& what) {
  return "render: main:1: executing \"main\": " + what;
}

const LayoutCase kCases[] = {
    // Template calls wherever markup stands, escaped for the place of the call.
    {"call in a title",
     {{"main", "<title>{{template \"title\" .}}</title>"},
      {"t.html", "{{define \"title\"}}<b>{{.name}}</b>{{end}}"}},
     "<title><b>Ann</b></title>",
     ""},
    {"block in a title",
     {{"main", "<title>{{block \"title\" .}}Quillon{{end}}</title>"}},
     "<title>Quillon</title>",
     ""},
    {"block in a title replaced by a page",
     {{"base.html", "<title>{{block \"title\" .}}Quillon{{end}}</title>"},
      {"main", "{{define \"title\"}}<i>{{.name}}</i>{{end}}{{template \"base.html\" .}}"}},
     "<title><i>Ann</i></title>",
     ""},
    {"call in an attribute value",
     {{"main", "<p title=\"{{template \"v\" .}}\">"},
      {"v.html", "{{define \"v\"}}x {{.name}}{{end}}"}},
     "<p title=\"x Ann\">",
     ""},
    {"call in a URL",
     {{"main", "<a href=\"{{template \"u\" .}}\">"},
      {"u.html", "{{define \"u\"}}/x?n={{.name}}&m={{\"a b\"}}{{end}}"}},
     "<a href=\"/x?n=Ann&m=a%20b\">",
     ""},
    {"call in a script",
     {{"main", "<script>var n = {{template \"s\" .}};</script>"},
      {"s.html", "{{define \"s\"}}{{.name}}{{end}}"}},
     "<script>var n = \"Ann\";</script>",
     ""},
    {"call in a style",
     {{"main", "<style>p { {{template \"c\" .}} }</style>"},
      {"c.html", "{{define \"c\"}}color: {{\"red\"}}{{end}}"}},
     "<style>p { color: red }</style>",
     ""},
    {"call in a textarea",
     {{"main", "<textarea>{{template \"x\" .}}</textarea>"},
      {"x.html", "{{define \"x\"}}<b>{{\"</textarea>\"}}{{end}}"}},
     "<textarea><b>&lt;/textarea&gt;</textarea>",
     ""},
    {"one template called in two contexts",
     {{"main", "{{template \"n\" \"<a>\"}}<script>{{template \"n\" \"<a>\"}}</script>"},
      {"n.html", "{{define \"n\"}}{{.}}{{end}}"}},
     "&lt;a&gt;<script>\"\\u003ca\\u003e\"</script>",
     ""},
    {"called template ends in a URL attribute",
     {{"main", "{{define \"o\"}}<a href=\"{{.}}{{end}}{{template \"o\" \"/x\"}}?q=a b\">"}},
     "<a href=\"/x?q=a b\">",
     ""},
    {"called template ends in a URL attribute, value after it",
     {{"main", "{{define \"o\"}}<a href=\"{{.}}{{end}}{{template \"o\" \"/x\"}}?q={{\"a b\"}}\">"}},
     "<a href=\"/x?q=a%20b\">",
     ""},
    {"template calling itself",
     {{"main",
       "{{define \"r\"}}{{if .}}<b>{{template \"r\" false}}</b>{{end}}{{end}}{{template \"r\" "
       "true}}"}},
     "<b></b>",
     ""},

    // Conditionals and actions where attribute names belong.
    {"if inside a tag, false",
     {{"main", "<input type=\"checkbox\" {{if .missing}}checked{{end}}>"}},
     "<input type=\"checkbox\" >",
     ""},
    {"if inside a tag, true",
     {{"main", "<option {{if eq \"a\" \"a\"}}selected{{end}}>"}},
     "<option selected>",
     ""},
    {"if inside a tag before another attribute",
     {{"main", "<option {{if .name}}selected {{end}}value=\"{{.name}}\">"}},
     "<option selected value=\"Ann\">",
     ""},
    {"if inside a tag naming an attribute, then a value",
     {{"main", "<p title {{if .name}}x{{end}}=\"{{.name}}\">"}},
     "<p title x=\"Ann\">",
     ""},
    {"if inside a tag, the value of an event attribute or another",
     {{"main", "<p onclick {{if .name}}x{{end}}=\"{{.name}}\">"}},
     "",
     "load: main:1: {{if}} branches end in different contexts"},
    {"if inside a tag ending after an event attribute's name, then a value",
     {{"main", "<p {{if .name}}onclick {{end}}=\"{{.name}}\">"}},
     "",
     "load: main:1: an attribute value follows branches that end on different attributes"},
    {"action as an attribute name", {{"main", "<input {{\"checked\"}}>"}}, "<input checked>", ""},
    {"action as an attribute name with a value",
     {{"main", "<p {{\"title\"}}=\"x\">"}},
     "<p title=\"x\">",
     ""},
    {"action as an event attribute name is refused",
     {{"main", "<p {{\"onclick\"}}=\"x\">"}},
     "<p ZgotmplZ=\"x\">",
     ""},
    {"action as a URL attribute name is refused",
     {{"main", "<a {{\"HREF\"}}=\"x\">"}},
     "<a ZgotmplZ=\"x\">",
     ""},
    {"empty attribute name is refused", {{"main", "<p {{.empty}}>"}}, "<p ZgotmplZ>", ""},
    {"attribute name with markup is refused", {{"main", "<p {{\"a>b\"}}>"}}, "<p ZgotmplZ>", ""},
    {"action continuing an attribute name is refused",
     {{"main", "<p on{{.name}}=\"\">"}},
     "",
     "load: main:1: action inside an attribute name"},
    {"with in a script",
     {{"main", "<script>{{with 1e2}}{{.}}{{end}}</script>"}},
     "<script> 100 </script>",
     ""},

    // Errors when the action runs, not when the set loads.
    {"lt with three operands in a branch not taken",
     {{"main", "{{if false}}{{lt 1 2 3}}{{end}}ok"}},
     "ok",
     ""},
    {"lt with three operands",
     {{"main", "a{{lt 1 2 3}}"}},
     "a",
     exec("wrong number of args for lt: want 2 got 3")},
    {"ne with one operand",
     {{"main", "{{ne 1}}"}},
     "",
     exec("wrong number of args for ne: want 2 got 1")},
    {"le ge gt with wrong counts in a branch not taken",
     {{"main", "{{if false}}{{le 1}}{{ge 1 2 3}}{{gt}}{{end}}ok"}},
     "ok",
     ""},
    {"not with two operands",
     {{"main", "{{not 1 2}}"}},
     "",
     exec("wrong number of args for not: want 1 got 2")},
    {"piped not with two operands",
     {{"main", "{{1 | not 2}}"}},
     "",
     exec("wrong number of args for not: want 1 got 2")},
    {"and with no operands",
     {{"main", "{{and}}"}},
     "",
     exec("wrong number of args for and: want at least 1 got 0")},
    {"eq with one operand",
     {{"main", "{{eq 1}}"}},
     "",
     exec("wrong number of args for eq: want at least 2 got 1")},
    {"printf with no operands",
     {{"main", "{{printf}}"}},
     "",
     exec("wrong number of args for printf: want at least 1 got 0")},
    {"len as an operand",
     {{"main", "{{print len}}"}},
     "",
     exec("wrong number of args for len: want 1 got 0")},
    {"nil as a command",
     {{"main", "{{if false}}{{nil}}{{end}}ok{{nil}}"}},
     "ok",
     exec("nil is not a command")},
    {"call of text",
     {{"main", "{{if false}}{{call .name}}{{end}}ok{{call .name}}"}},
     "ok",
     exec("error calling call: non-function of type string")},
    {"call of nil", {{"main", "{{call .missing}}"}}, "", exec("error calling call: call of nil")},
    {"empty pipeline stage", {{"main", "{{\"x\" | }}"}}, "x", ""},
    {"unclosed action stays a load error", {{"main", "{{.x"}}, "", "load: main:1: unclosed action"},
    {"unknown function stays a load error",
     {{"main", "{{if false}}{{nope}}{{end}}"}},
     "",
     "load: main:1: function \"nope\" not defined"},

    // Missing values are nil.
    {"field of a missing value",
     {{"main", "<p>{{.missing.deeper}}</p><p>after</p>"}},
     "<p></p><p>after</p>",
     ""},
    {"not of a missing field", {{"main", "{{not .missing.deeper}}"}}, "true", ""},
    {"range over a missing value", {{"main", "{{range .missing}}a{{else}}b{{end}}"}}, "b", ""},
    {"with a missing value", {{"main", "{{with .missing}}a{{else}}b{{end}}"}}, "b", ""},
    {"print of a missing value", {{"main", "{{print .missing}}"}}, "&lt;nil&gt;", ""},
    {"missing value in a script",
     {{"main", "<script>var a = {{.missing}}</script>"}},
     "<script>var a =  null </script>",
     ""},
    {"missing value equals nil", {{"main", "{{eq .missing nil}}"}}, "true", ""},
    {"len of a missing value",
     {{"main", "a{{len .missing}}"}},
     "a",
     exec("error calling len: len of untyped nil")},
    {"index of a missing value",
     {{"main", "{{index .missing 0}}"}},
     "",
     exec("error calling index: index of untyped nil")},
    {"slice of a missing value",
     {{"main", "{{slice .missing 0}}"}},
     "",
     exec("error calling slice: slice of untyped nil")},
    {"order of a missing value",
     {{"main", "{{lt .missing \"abc\"}}"}},
     "",
     exec("error calling lt: invalid type for comparison: nil")},

    // Escaping.
    {"html in a quoted attribute",
     {{"main", "<p title=\"{{html \"<b>\"}}\">"}},
     "<p title=\"&lt;b&gt;\">",
     ""},
    {"html in a URL attribute",
     {{"main", "<a href=\"{{html \"a'b\"}}\">"}},
     "<a href=\"a%27b\">",
     ""},
    {"html kept in a variable is text again",
     {{"main", "{{$h := html \"<b>\"}}<p title=\"{{$h}}\">{{$h}}"}},
     "<p title=\"&amp;lt;b&amp;gt;\">&amp;lt;b&amp;gt;",
     ""},
    {"urlquery in a query",
     {{"main", "<a href=\"/s?q={{urlquery \"a b&c\"}}\">"}},
     "<a href=\"/s?q=a+b%26c\">",
     ""},
    {"number returned from a function body",
     {{"main", "<script>function f(){return{{1}}}</script>"}},
     "<script>function f(){return 1 }</script>",
     ""},
    {"number before a method call",
     {{"main", "<script>{{1}}.toString()</script>"}},
     "<script> 1 .toString()</script>",
     ""},
    {"number in an event attribute",
     {{"main", "<p data-onclick=\"a b{{7}}\">"}},
     "<p data-onclick=\"a b 7 \">",
     ""},
    {"negative number after a minus",
     {{"main", "<script>x-{{-1}}</script>"}},
     "<script>x- -1 </script>",
     ""},
    {"CSS declaration in a style attribute",
     {{"main", "<p style=\"{{.color}}\">"}},
     "<p style=\"color:red\">",
     ""},
    {"CSS value with non-ASCII text",
     {{"main", "<p style=\"font-family: {{\"Zo\u00eb Sans\"}}\">"}},
     "<p style=\"font-family: Zo\u00eb Sans\">",
     ""},
    {"non-ASCII text in a CSS string",
     {{"main", "<style>p::after { content: '{{\"\u00e9t\u00e9\"}}' }</style>"}},
     "<style>p::after { content: '\u00e9t\u00e9' }</style>",
     ""},
    {"CSS that would end the declaration",
     {{"main", "<p style=\"color: {{\"red; x: y\"}}\">"}},
     "<p style=\"color: ZgotmplZ\">",
     ""},
    {"CSS that would open a comment or a block",
     {{"main", "<style>p { color: {{\"red/*\"}} } q { color: {{\"}\"}} }</style>"}},
     "<style>p { color: ZgotmplZ } q { color: ZgotmplZ }</style>",
     ""},
    {"CSS expression",
     {{"main", "<p style=\"width: {{\"exp ression\"}}; x: {{\"-moz-binding:u\"}}\">"}},
     "<p style=\"width: ZgotmplZ; x: ZgotmplZ\">",
     ""},
    {"srcdoc is HTML",
     {{"main", "<iframe srcdoc=\"{{\"<b>x</b>\"}}\"></iframe>"}},
     "<iframe srcdoc=\"&lt;b&gt;x&lt;/b&gt;\"></iframe>",
     ""},
    {"CDATA in HTML text", {{"main", "<p><![CDATA[x]]></p>"}}, "<p>&lt;![CDATA[x]]></p>", ""},
    {"a lone less-than in text",
     {{"main", "<p>a < b</p><!DOCTYPE html>"}},
     "<p>a &lt; b</p><!DOCTYPE html>",
     ""},

    // printf.
    {"printf %T",
     {{"main", "{{printf \"%T %T %T %T %T %T\" 1 1.5 \"a\" true nil .}}"}},
     "int float64 string bool &lt;nil&gt; map[string]interface {}",
     ""},
    {"printf %U",
     {{"main", "{{printf \"%U|%#U|%.6U\" 65 65 10}}"}},
     "U+0041|U+0041 &#39;A&#39;|U+00000A",
     ""},
    {"printf width from an operand",
     {{"main", "{{printf \"%*d|%-*d|%*d\" 5 42 4 7 -3 1}}"}},
     "   42|7   |1  ",
     ""},
    {"printf width operand not a number",
     {{"main", "{{printf \"%*d\" \"x\" 1}}"}},
     "%!(BADWIDTH)1",
     ""},
    {"printf operand by index", {{"main", "{{printf \"%[2]d %[1]d %d\" 1 2}}"}}, "2 1 2", ""},
    {"printf index past the operands",
     {{"main", "{{printf \"%[3]d|%[x]d\" 1}}"}},
     "%!d(BADINDEX)|%!d(BADINDEX)",
     ""},
    {"printf wrong verb keeps width and precision",
     {{"main", "{{printf \"%5.2f\" \"ab\"}}"}},
     "%!f(string=   ab)",
     ""},
    {"printf %q of every kind",
     {{"main", "{{printf \"%q %q %q %q\" \"a\\\"b\" 65 (list \"x\" 1) true}}"}},
     "&#34;a\\&#34;b&#34; &#39;A&#39; [&#34;x&#34; &#39;\\x01&#39;] %!q(bool=true)",
     ""},
    {"printf %f of every kind",
     {{"main", "{{printf \"%f %f %f %.1f %f\" 1 \"s\" true 2.25 nil}}"}},
     "%!f(int=1) %!f(string=s) %!f(bool=true) 2.2 %!f(&lt;nil&gt;)",
     ""},
    {"printf %v of every kind",
     {{"main", "{{printf \"%v %v %v %v %v\" nil (list 1 \"a\") .missing 1e6 true}}"}},
     "&lt;nil&gt; [1 a] &lt;nil&gt; 1e+06 true",
     ""},
    {"printf verb on each element",
     {{"main", "{{printf \"%d|%s\" (list 1 \"a\") 5}}"}},
     "[1 %!d(string=a)]|%!s(int=5)",
     ""},

    // Definitions across files: the last one that is not empty.
    {"a later block replaces an earlier define",
     {{"a.html", "{{define \"x\"}}A{{end}}"}, {"main", "{{block \"x\" .}}B{{end}}"}},
     "B",
     ""},
    {"a later empty define keeps the earlier one",
     {{"a.html", "{{define \"x\"}}A{{end}}"},
      {"b.html", "{{define \"x\"}} {{end}}"},
      {"main", "{{template \"x\"}}"}},
     "A",
     ""},
    {"a later comment-only define keeps the earlier one",
     {{"a.html", "{{define \"x\"}}A{{end}}"},
      {"b.html", "{{define \"x\"}}{{/* nothing */}}\n{{end}}"},
      {"main", "{{template \"x\"}}"}},
     "A",
     ""},
    {"an empty page file keeps a define of its name",
     {{"a.html", "{{define \"main\"}}M{{.name}}{{end}}"}, {"main", ""}},
     "MAnn",
     ""},
    {"two non-empty defines in one file",
     {{"main", "{{define \"x\"}}a{{end}}{{define \"x\"}}b{{end}}"}},
     "",
     "load: main:1: template \"x\" defined twice (first at line 1)"},
};

class LayoutCases : public testing::TestWithParam<LayoutCase> {};

// Like the test of the language table, but the prefix also pins the stage. An error that moved
// from rendering to loading would fail its row even if the rest of the message stayed the same.
TEST_P(LayoutCases, RenderAsExpected) {
  const LayoutCase& c = GetParam();
  // Every file is parsed here, including branches that never run. That is why an unknown function
  // under {{if false}} fails the load, while a wrong number of operands in the same spot goes
  // unnoticed until the action is run.
  auto set = html::TemplateSet::fromSources(c.files);
  std::string out;
  std::string error;
  // Dereferencing set is allowed only in the else branch, after it is known to hold a value.
  if (!set) {
    error = "load: " + set.error();
  } else if (auto rendered = set->render("main", kValues, out); !rendered) {
    error = "render: " + rendered.error();
  }
  EXPECT_EQ(error, c.error);
  // Compared after failures too, so the text written ahead of a failing action is part of what the
  // rows fix.
  EXPECT_EQ(out, c.want);
}

// Each row becomes a test of its own, so one failing row does not keep the others from running.
INSTANTIATE_TEST_SUITE_P(Html, LayoutCases, testing::ValuesIn(kCases),
                         html::testing::namedByWhat(kCases));

// A defined template that no page calls where it fails to escape does not stop the set
// from loading; rendering it by name reports why it cannot be escaped.
TEST(DefinedTemplates, EscapingErrorWhenRenderedByName) {
  // If the branch is taken, the ? puts {{.}} in the query; if not, {{.}} is still in the path. The
  // two parts are escaped differently, so no one escaping fits the action. Nothing in main calls
  // "bad", so the set still loads.
  auto set = html::TemplateSet::fromSources(
      {{"main", "ok"},
       {"bad.html", "{{define \"bad\"}}<a href=\"{{if .}}?{{end}}{{.}}\">{{end}}"}});
  ASSERT_TRUE(set) << set.error();
  std::string out;
  // The broken template must not disturb its neighbours, so main is rendered first and has to
  // succeed.
  EXPECT_TRUE(set->render("main", {}, out));
  EXPECT_EQ(out, "ok");
  auto bad = set->render("bad", {}, out);
  ASSERT_FALSE(bad);
  // The message names the file and line of the definition and lacks the "executing" part of
  // run-time failures, because the template is refused before any of its actions run.
  EXPECT_EQ(bad.error(),
            "bad.html:1: action in a URL whose part (path or query) depends on a branch");
}

// The same broken template as in the test before, but now main calls it. That one call moves the
// failure from rendering to loading, and the message still points at bad.html, where the action
// stands, not at the call.
TEST(DefinedTemplates, EscapingErrorInAPageStopsTheLoad) {
  auto set = html::TemplateSet::fromSources(
      {{"main", "{{template \"bad\" .}}"},
       {"bad.html", "{{define \"bad\"}}<a href=\"{{if .}}?{{end}}{{.}}\">{{end}}"}});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(),
            "bad.html:1: action in a URL whose part (path or query) depends on a branch");
}

// Builds ifs that sit inside each other, each around one element. For depth 2 the result is {{if
// 1}}<b title="{{.name}}">{{if 1}}<b title="{{.name}}"></b>{{end}}</b>{{end}}, and for 0 it is
// empty. Each if opens and closes its tag within itself, so it ends in plain text whether or not
// it is taken, and the branches agree.
std::string nestedIfs(int depth) {
  std::string s;
  // All the openings come before any closing. A single loop writing both would give siblings, with
  // a nesting depth of only 1.
  for (int k = 0; k < depth; ++k) s += "{{if 1}}<b title=\"{{.name}}\">";
  for (int k = 0; k < depth; ++k) s += "</b>{{end}}";
  return s;
}

// Deep nesting and recursion cost heap, not the rendering thread's stack.
TEST(Limits, FiveThousandNestedIfsLoadAndRender) {
  // Loading alone already has to get through all 5000 levels, for parsing as well as for escaping.
  auto set = html::TemplateSet::fromSources({{"main", nestedIfs(5000)}});
  ASSERT_TRUE(set) << set.error();
  std::string out;
  auto rendered = set->render("main", kValues, out);
  ASSERT_TRUE(rendered) << rendered.error();
  // One level writes <b title="Ann"></b>, 19 characters, so 95000 are expected. Comparing sizes
  // keeps a failure from printing the whole text, at the price of not checking the order of the
  // tags.
  EXPECT_EQ(out.size(), 5000 * std::string("<b title=\"Ann\"></b>").size());
}

// Each call passes on its text less the first character, so 10000 characters give 10000 nested <i>
// elements and one last call with empty text that writes nothing.
TEST(Limits, TemplateRecursionTenThousandDeep) {
  // The {{if .}} does two jobs: it ends the recursion, and it makes sure there is a character to
  // drop before slice . 1 runs, since a start past the end is an error. For "xx" the result is
  // <i><i></i></i>.
  auto set = html::TemplateSet::fromSources(
      {{"main",
        "{{define \"r\"}}{{if .}}<i>{{template \"r\" (slice . 1)}}</i>{{end}}{{end}}"
        "{{template \"r\" .s}}"}});
  ASSERT_TRUE(set) << set.error();
  std::string out;
  auto rendered = set->render("main", {{"s", std::string(10000, 'x')}}, out);
  ASSERT_TRUE(rendered) << rendered.error();
  // Built as all openings followed by all closings, and compared in full, so a tag closed at the
  // wrong depth would show as well as a missing one.
  std::string want;
  for (int k = 0; k < 10000; ++k) want += "<i>";
  for (int k = 0; k < 10000; ++k) want += "</i>";
  EXPECT_EQ(out, want);
}

// The default pages as shipped in templates/ (the tests run in the source tree): every file
// but the catalogs' directory loads and renders, and the sign-up page carries the values the server
// gives it.
TEST(ShippedTemplates, LoadAndRender) {
  // The relative path resolves only when the working directory is the root of the source tree.
  // ASSERT ends the test here, as set is dereferenced for each page below.
  auto set = html::TemplateSet::loadDirectory("templates");
  ASSERT_TRUE(set) << set.error();
  // The image text contains +, / and =, the base64 characters that URL escaping could change, so
  // finding it whole below shows that it came through untouched.
  const html::Values signup = {{"captcha_image", "iVBORw0KGgo+/="}, {"unique_token", "t0K3n"}};
  int pages = 0;
  // Goes through one level of the directory in no fixed order, so no page may depend on another
  // having been rendered first. The file name doubles as the template's name.
  for (const auto& entry : std::filesystem::directory_iterator("templates")) {
    std::string name = entry.path().filename().string();
    if (name == html::kCatalogDirectory) continue;  // the message catalogs
    // New for each page, so the searches below cannot match text left by an earlier one.
    std::string out;
    // Only the sign-up page gets values. The others are rendered with an empty map, so each of
    // them has to cope with every value it uses being missing.
    auto rendered = set->render(name, name == "signup.html" ? signup : html::Values{}, out);
    // EXPECT lets the loop go on, so one run reports every broken page, each by name.
    EXPECT_TRUE(rendered) << name << ": " << rendered.error();
    if (name == "signup.html") {
      // Searching for the prefix and the value as one string also checks that nothing comes
      // between them and that the scheme was not refused.
      EXPECT_NE(out.find("data:image/png;base64,iVBORw0KGgo+/="), std::string::npos) << out;
      EXPECT_NE(out.find("t0K3n"), std::string::npos) << out;
    }
    ++pages;
  }
  // Guards against a hollow pass: with nothing but the catalogs in the directory the loop would
  // check no page at all. At least two pages must have been seen.
  EXPECT_GT(pages, 1);
}

}  // namespace
