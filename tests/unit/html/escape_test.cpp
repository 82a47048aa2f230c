// Contextual escaping: what a value becomes where it lands, and the templates that cannot load.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "html/template_set.h"
#include "tests/unit/html/case_names.h"

namespace {

using namespace std::string_literals;
using Files = std::map<std::string, std::string>;

// Hostile and awkward values every table renders with.
const html::Values kValues = {
    {"script", "</script><script>alert(1)</script>"},
    {"jsurl", "javascript:alert(1)"},
    {"attr", "\" onmouseover=\"x"},
    {"sq", "';alert(1)//"},
    {"css", "expression(alert(1))"},
    {"lines",
     "a\nb\rc\xE2\x80\xA8"
     "d"},
    {"utf8", "\xC3\xA9\xE2\x82\xAC"},
    {"breaks", "a\tb\fc`d"},  // tab and form feed end an unquoted value; old IE quoted with `
    {"nul", "a\0b"s},
    {"tmpl", "`${alert(1)}`"},
    {"re", "a.b/c"},
    {"empty", ""},
    {"token", "a1B2+/c3=="},
    {"url", "https://example.org/a b?q=1&r=<2>"},
    {"q", "a&b c/d"},
    {"pct", "100%25 %zz"},
    {"rel", "/x?y#z"},
    {"color", "#ff0000"},
    {"font", "Open Sans, sans-serif"},
};

// One row of a table: tmpl is rendered with kValues and the whole output must equal want. The
// row's what becomes part of the test's name, so it should hold letters or digits.
struct Case {
  const char* what;
  std::string tmpl;  // the one file "main"
  std::string want;
};

// GoogleTest finds this function through the argument's type, so it must stay in the same
// namespace as Case. A failure then shows the row's description.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

// Errors come back as text in place of the output, so a template that fails to load or render
// shows its message in the failed comparison instead of stopping the test program.
std::string render(const std::string& tmpl) {
  auto set = html::TemplateSet::fromSources({{"main", tmpl}});
  if (!set) return "load error: " + set.error();
  std::string out;
  auto rendered = set->render("main", kValues, out);
  if (!rendered) return "render error: " + rendered.error();
  return out;
}

// One suite serves all the tables of Case below. Each table is instantiated under its own prefix,
// which GoogleTest needs to tell the instances apart.
class Escapes : public testing::TestWithParam<Case> {};

TEST_P(Escapes, WritesExpectedText) {
  EXPECT_EQ(render(GetParam().tmpl), GetParam().want);
}

// Between tags the characters < > " ' become entities: ';alert(1)// comes out as &#39;;alert(1)//.
// A literal < directly before an action is escaped too, since the value could turn it into a tag.
// In title and textarea, markup does not open a tag, and the action after </title> shows that the
// context returns to plain text. Some literals are split on purpose: in "\xBD" "b" the letter
// would otherwise be read as one more digit of the hex escape.
const Case kText[] = {
    {"markup in text", "<p>{{.script}}</p>",
     "<p>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
    {"quotes in text", "<p>{{.attr}}</p>", "<p>&#34; onmouseover=&#34;x</p>"},
    {"NUL becomes U+FFFD", "{{.nul}}",
     "a\xEF\xBF\xBD"
     "b"},
    {"non-ASCII stays", "{{.utf8}}", "\xC3\xA9\xE2\x82\xAC"},
    {"html output is not escaped twice", "<b>{{html .script}}</b>",
     "<b>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;</b>"},
    {"a '<' a value could complete", "<{{.sq}}|</{{.sq}}",
     "&lt;&#39;;alert(1)//|&lt;/&#39;;alert(1)//"},
    {"title", "<title>{{.script}}</title>{{.sq}}",
     "<title>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;</title>&#39;;alert(1)//"},
    {"textarea", "<textarea name=t>{{.attr}}</textarea>",
     "<textarea name=t>&#34; onmouseover=&#34;x</textarea>"},
    {"markup in textarea is text", "<textarea><a href=\"{{.sq}}</textarea>",
     "<textarea><a href=\"&#39;;alert(1)//</textarea>"},
    {"script that is not JavaScript", "<script type=\"text/template\">{{.script}}</script>",
     "<script "
     "type=\"text/template\">&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;</script>"},
};
// The same array must go to both arguments, because the name generator looks rows up by the
// parameter's index. "NUL becomes U+FFFD" gives Text/Escapes.WritesExpectedText/NULBecomesUFFFD.
INSTANTIATE_TEST_SUITE_P(Text, Escapes, testing::ValuesIn(kText),
                         html::testing::namedByWhat(kText));

const Case kComments[] = {
    {"comment dropped", "a<!-- note -->b", "ab"},
    {"action inside a comment writes nothing", "a<!-- {{.script}} -->b", "ab"},
    {"comment over lines and branches", "a<!--\n{{if .sq}}x{{end}}\n-->b{{.sq}}",
     "ab&#39;;alert(1)//"},
    {"doctype kept", "<!DOCTYPE html>\n", "<!DOCTYPE html>\n"},
};
INSTANTIATE_TEST_SUITE_P(Comments, Escapes, testing::ValuesIn(kComments),
                         html::testing::namedByWhat(kComments));

// Between quotes, only what could end the value or start markup needs an entity, so the token
// keeps its + / and =. Without quotes, white space, = and the backtick are replaced as well: "
// onmouseover="x becomes &#34;&#32;onmouseover&#61;&#34;x and stays one value. U+2028 passes
// unchanged, as HTML does not count it as white space. The html function's output is not escaped
// again: &#39; does not turn into &amp;#39;.
const Case kAttributes[] = {
    {"double-quoted", "<input value=\"{{.attr}}\">", "<input value=\"&#34; onmouseover=&#34;x\">"},
    {"single-quoted", "<input value='{{.sq}}'>", "<input value='&#39;;alert(1)//'>"},
    {"unquoted", "<input value={{.attr}} checked>",
     "<input value=&#34;&#32;onmouseover&#61;&#34;x checked>"},
    {"unquoted line terminators", "<input value={{.lines}}>",
     "<input value=a&#10;b&#13;c\xE2\x80\xA8"
     "d>"},
    {"unquoted tab, form feed and backtick", "<input value={{.breaks}} checked>",
     "<input value=a&#9;b&#12;c&#96;d checked>"},
    {"hidden token", "<input type=\"hidden\" name=\"unique_token\" value=\"{{.token}}\">",
     "<input type=\"hidden\" name=\"unique_token\" value=\"a1B2+/c3==\">"},
    {"html output is escaped once in a quoted attribute", "<a title=\"{{html .sq}}\">",
     "<a title=\"&#39;;alert(1)//\">"},
    {"after an attribute without value", "<input disabled title=\"{{.sq}}\">",
     "<input disabled title=\"&#39;;alert(1)//\">"},
};
INSTANTIATE_TEST_SUITE_P(Attributes, Escapes, testing::ValuesIn(kAttributes),
                         html::testing::namedByWhat(kAttributes));

// The place in the URL decides the treatment. At the start the scheme is checked, and javascript:,
// vbscript: or data: turns the value into #ZgotmplZ. After literal path text a value is only path,
// where 100%25 %zz becomes 100%25%20%25zz: the valid escape stays, the stray percent is encoded.
// After the ? even separators are encoded, so a&b c/d becomes a%26b%20c%2Fd and cannot add a
// parameter. Attribute escaping follows, hence &amp;, and &#61; when unquoted. In srcset each
// candidate is checked separately, and a rejected one loses its 2x too.
const Case kUrls[] = {
    {"javascript scheme", "<a href=\"{{.jsurl}}\">", "<a href=\"#ZgotmplZ\">"},
    {"scheme in upper case", "<a href=\"{{print \"JaVaScRiPt:x\"}}\">", "<a href=\"#ZgotmplZ\">"},
    {"vbscript and data", "<a href=\"{{print \"vbscript:x\"}}\"><img src=\"{{print \"data:x\"}}\">",
     "<a href=\"#ZgotmplZ\"><img src=\"#ZgotmplZ\">"},
    {"safe absolute URL normalised", "<a href=\"{{.url}}\">",
     "<a href=\"https://example.org/a%20b?q=1&amp;r=%3C2%3E\">"},
    {"relative URL", "<a href=\"{{.rel}}\">", "<a href=\"/x?y#z\">"},
    {"mailto", "<a href=\"{{print \"mailto:a@b.org\"}}\">", "<a href=\"mailto:a@b.org\">"},
    {"quote cannot leave", "<a href=\"{{.attr}}\">", "<a href=\"%22%20onmouseover=%22x\">"},
    {"path part keeps valid escapes", "<a href=\"/p/{{.pct}}\">", "<a href=\"/p/100%25%20%25zz\">"},
    {"javascript after literal text is only a path", "<a href=\"/go/{{.jsurl}}\">",
     "<a href=\"/go/javascript:alert%281%29\">"},
    {"query component", "<a href=\"/search?q={{.q}}&amp;r={{.sq}}\">",
     "<a href=\"/search?q=a%26b%20c%2Fd&amp;r=%27%3Balert%281%29%2F%2F\">"},
    {"urlquery output not encoded twice", "<a href=\"/s?q={{urlquery .q}}\">",
     "<a href=\"/s?q=a%26b+c%2Fd\">"},
    {"captcha image keeps base64", "<img src=\"data:image/png;base64,{{.token}}\">",
     "<img src=\"data:image/png;base64,a1B2+/c3==\">"},
    {"unquoted URL", "<a href={{.url}}>",
     "<a href=https://example.org/a%20b?q&#61;1&amp;r&#61;%3C2%3E>"},
    {"other URL attributes",
     "<form action=\"{{.jsurl}}\"><button formaction={{.jsurl}}><blockquote cite='{{.jsurl}}'>",
     "<form action=\"#ZgotmplZ\"><button formaction=#ZgotmplZ><blockquote cite='#ZgotmplZ'>"},
    {"srcset", "<img srcset=\"{{print \"/a.png 1x, javascript:x 2x\"}}\">",
     "<img srcset=\"/a.png 1x,#ZgotmplZ\">"},
    {"empty URL", "<a href=\"{{.empty}}\">", "<a href=\"\">"},
};
INSTANTIATE_TEST_SUITE_P(Urls, Escapes, testing::ValuesIn(kUrls),
                         html::testing::namedByWhat(kUrls));

const Case kJavaScript[] = {
    {"token as a string value", "<script>var token = {{.token}};</script>",
     "<script>var token = \"a1B2+\\/c3\\u003d\\u003d\";</script>"},
    {"token inside quotes", "<script>var token = '{{.token}}';</script>",
     "<script>var token = 'a1B2+\\/c3\\u003d\\u003d';</script>"},
    {"end tag cannot appear", "<script>var x = {{.script}};</script>",
     "<script>var x = "
     "\"\\u003c\\/script\\u003e\\u003cscript\\u003ealert(1)\\u003c\\/script\\u003e\";"
     "</script>"},
    {"single quote breakout", "<script>var s = '{{.sq}}';</script>",
     "<script>var s = '\\u0027;alert(1)\\/\\/';</script>"},
    {"double quote breakout", "<script>var s = \"{{.attr}}\";</script>",
     "<script>var s = \"\\u0022 onmouseover\\u003d\\u0022x\";</script>"},
    {"line terminators and NUL", "<script>f({{.lines}}, {{.nul}})</script>",
     "<script>f(\"a\\nb\\rc\\u2028d\", \"a\\u0000b\")</script>"},
    {"non-ASCII stays", "<script>f({{.utf8}})</script>",
     "<script>f(\"\xC3\xA9\xE2\x82\xAC\")</script>"},
    {"numbers and booleans are literals", "<script>f({{1}}, {{-2}}, {{2.5}}, {{true}})</script>",
     "<script>f( 1 ,  -2 ,  2.5 ,  true )</script>"},
    {"template literal", "<script>var s = `x{{.tmpl}}`;</script>",
     "<script>var s = `x\\u0060\\u0024{alert(1)}\\u0060`;</script>"},
    {"inside ${} of a template literal", "<script>var s = `${ {a: {{.sq}}}.a }`;</script>",
     "<script>var s = `${ {a: \"\\u0027;alert(1)\\/\\/\"}.a }`;</script>"},
    {"regular expression", "<script>var r = /^{{.re}}$/;</script>",
     "<script>var r = /^a\\.b\\/c$/;</script>"},
    {"empty regular expression", "<script>var r = /{{.empty}}/;</script>",
     "<script>var r = /(?:)/;</script>"},
    {"division is not a regular expression", "<script>var a = x / 2; var s = '{{.sq}}';</script>",
     "<script>var a = x / 2; var s = '\\u0027;alert(1)\\/\\/';</script>"},
    {"comments write nothing", "<script>// {{.script}}\nf({{.token}}) /* {{.sq}} */</script>",
     "<script>// \nf(\"a1B2+\\/c3\\u003d\\u003d\") /*  */</script>"},
    {"js output not escaped twice in a string", "<script>var s = '{{js .sq}}';</script>",
     "<script>var s = '\\';alert(1)//';</script>"},
    {"event attribute", "<button onclick=\"f({{.attr}})\">",
     "<button onclick=\"f(&#34;\\u0022 onmouseover\\u003d\\u0022x&#34;)\">"},
    {"event attribute with entity quotes", "<a onclick=\"f(&#39;{{.sq}}&#39;)\">",
     "<a onclick=\"f(&#39;\\u0027;alert(1)\\/\\/&#39;)\">"},
    {"JSON data", "<script type=\"application/json\">{\"t\": {{.token}}}</script>",
     "<script type=\"application/json\">{\"t\": \"a1B2+\\/c3\\u003d\\u003d\"}</script>"},
    {"module", "<script type=module>f({{.sq}})</script>",
     "<script type=module>f(\"\\u0027;alert(1)\\/\\/\")</script>"},
    {"text after the script", "<script>var a = 1;</script><p>{{.sq}}</p>",
     "<script>var a = 1;</script><p>&#39;;alert(1)//</p>"},
    {"nil is null", "{{define \"t\"}}<script>f({{.}})</script>{{end}}{{template \"t\"}}",
     "<script>f( null )</script>"},
};
INSTANTIATE_TEST_SUITE_P(JavaScript, Escapes, testing::ValuesIn(kJavaScript),
                         html::testing::namedByWhat(kJavaScript));

// A bare value passes whole or is replaced whole by ZgotmplZ: rgb(1, 2, 3) stays, while
// expression(, url(, < or a backslash rejects it. Inside a string, characters become hex escapes
// followed by a blank, which ends the escape: (1 is written \28 1, whereas \281 would name a
// different character. Inside url() the scheme is checked as in a link, but after the literal /i/
// the value is only a path and keeps its https:.
const Case kCss[] = {
    {"plain value", "<p style=\"color: {{.color}}; font-family: {{.font}}\">",
     "<p style=\"color: #ff0000; font-family: Open Sans, sans-serif\">"},
    {"expression rejected", "<p style=\"width: {{.css}}\">", "<p style=\"width: ZgotmplZ\">"},
    {"url() in a value rejected", "<style>p { background: {{print \"url(x)\"}} }</style>",
     "<style>p { background: ZgotmplZ }</style>"},
    {"markup and escapes rejected", "<style>p { a: {{.script}}; b: {{print \"a\\\\62\"}} }</style>",
     "<style>p { a: ZgotmplZ; b: ZgotmplZ }</style>"},
    {"colour function kept", "<p style=\"color: {{print \"rgb(1, 2, 3)\"}}\">",
     "<p style=\"color: rgb(1, 2, 3)\">"},
    {"inside a string", "<style>p { font-family: \"{{.script}}\" }</style>",
     "<style>p { font-family: \"\\3c \\2f script\\3e \\3c script\\3e alert\\28 1\\29 \\3c \\2f "
     "script\\3e \" }</style>"},
    {"inside url()", "<p style=\"background: url({{.jsurl}}) url('/i/{{.url}}')\">",
     "<p style=\"background: url(#ZgotmplZ) "
     "url('/i/https://example.org/a%20b?q=1&amp;r=%3C2%3E')\">"},
    {"comment writes nothing", "<style>/* {{.script}} */</style>", "<style>/*  */</style>"},
};
INSTANTIATE_TEST_SUITE_P(Css, Escapes, testing::ValuesIn(kCss), html::testing::namedByWhat(kCss));

// A set of template files that must be refused. The file's name matters, since want is the entire
// message and starts with that name and a line number.
struct LoadError {
  const char* what;
  Files files;
  std::string want;
};

void PrintTo(const LoadError& c, std::ostream* os) {
  *os << c.what;
}

// Each action needs one context, known at load time, whatever the data will be. In the first row
// the taken branch ends inside an href value and the skipped one in text, so what follows has no
// single context; the line is 3 because two newlines precede the {{if}}. A range body can run any
// number of times, so it must end in the context it began in. In the last row .y falls in the
// query when .q is set and in the path otherwise, and the two are encoded differently.
const LoadError kLoadErrors[] = {
    {"branches end in different contexts",
     {{"templates/x.html", "a\nb\n{{if .x}}<a href=\"{{end}}\">"}},
     "templates/x.html:3: {{if}} branches end in different contexts"},
    {"with branches",
     {{"m", "{{with .x}}<b {{else}}<i>{{end}}>"}},
     "m:1: {{with}} branches end in different contexts"},
    {"range body",
     {{"m", "{{range .}}<a title='{{end}}'"}},
     "m:1: {{range}} body ends in a different context than it starts in"},
    {"action inside a tag name", {{"m", "<p>\n<a{{.x}}>"}}, "m:2: action inside a tag name"},
    {"action inside an attribute name",
     {{"m", "<a on{{.x}}=\"\">"}},
     "m:1: action inside an attribute name"},
    {"tag name split by a branch",
     {{"m", "<scr{{if .x}}ipt{{end}}>"}},
     "m:1: a tag name is split by an action"},
    {"URL part decided by a branch",
     {{"m", "<a href=\"/x{{if .q}}?a=1{{end}}&b={{.y}}\">"}},
     "m:1: action in a URL whose part (path or query) depends on a branch"},
};

class LoadErrors : public testing::TestWithParam<LoadError> {};

TEST_P(LoadErrors, FailToLoad) {
  auto set = html::TemplateSet::fromSources(GetParam().files);
  // The check must stop the test, because a set that did load has no error for the next line to
  // read.
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Html, LoadErrors, testing::ValuesIn(kLoadErrors),
                         html::testing::namedByWhat(kLoadErrors));

// The sign-up page as a deployment writes it: shared header and footer, the captcha and token.
TEST(DeploymentTemplates, SignupPage) {
  // The page calls templates that the other file defines, so both must be loaded as one set. "Sign
  // up" is passed as the header's dot and fills the title and the heading alike.
  const Files files = {
      {"_layout.html",
       "{{define \"header\"}}<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
       "<title>{{.}}</title>\n</head>\n<body>\n<!-- shared header -->\n<h1>{{.}}</h1>\n{{end}}"
       "{{define \"footer\"}}<footer><a href=\"/\">Home</a></footer>\n</body>\n</html>\n{{end}}"},
      {"signup.html",
       "{{template \"header\" \"Sign up\"}}"
       "<form method=\"post\" action=\"/signup\">\n"
       "<input type=\"hidden\" name=\"unique_token\" value=\"{{.unique_token}}\">\n"
       "{{if .captcha_image}}<img src=\"data:image/png;base64,{{.captcha_image}}\" alt=\"\">\n"
       "{{end}}</form>\n"
       "<script>var token = {{.unique_token}}; var quoted = '{{.unique_token}}';</script>\n"
       "{{template \"footer\"}}"},
  };
  auto set = html::TemplateSet::fromSources(files);
  ASSERT_TRUE(set) << set.error();
  // The empty line before the heading is what remains of the shared header comment: the comment
  // goes, its newline stays.
  const std::string header =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<title>Sign up</title>\n</head>\n<body>\n"
      "\n<h1>Sign up</h1>\n";
  const std::string footer = "<footer><a href=\"/\">Home</a></footer>\n</body>\n</html>\n";

  std::string out;
  // The token lands in three contexts at once: unchanged in the quoted attribute, as a string with
  // its own quotes in the bare script action, and as content only between the literal quotes. The
  // image data keeps + / and =, or the base64 would no longer decode.
  ASSERT_TRUE(set->render(
      "signup.html",
      {{"captcha_image", "iVBORw0KGgoAAAANSUhEUgAA+/Z="}, {"unique_token", "Zm9v+/ba=="}}, out));
  EXPECT_EQ(out, header +
                     "<form method=\"post\" action=\"/signup\">\n"
                     "<input type=\"hidden\" name=\"unique_token\" value=\"Zm9v+/ba==\">\n"
                     "<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAA+/Z=\" alt=\"\">\n"
                     "</form>\n"
                     "<script>var token = \"Zm9v+\\/ba\\u003d\\u003d\"; "
                     "var quoted = 'Zm9v+\\/ba\\u003d\\u003d';</script>\n" +
                     footer);

  // Emptied so that the next comparison can hold nothing of the first page.
  out.clear();
  // The set loaded once is rendered again with values that try to break out. The image value wants
  // to close src and add an onerror attribute; the token wants to end the string and then the
  // script element.
  ASSERT_TRUE(set->render(
      "signup.html",
      {{"captcha_image", "\" onerror=\"alert(1)"}, {"unique_token", "';alert(1)//</script>"}},
      out));
  EXPECT_EQ(out, header +
                     "<form method=\"post\" action=\"/signup\">\n"
                     "<input type=\"hidden\" name=\"unique_token\" "
                     "value=\"&#39;;alert(1)//&lt;/script&gt;\">\n"
                     "<img src=\"data:image/png;base64,%22%20onerror=%22alert%281%29\" alt=\"\">\n"
                     "</form>\n"
                     "<script>var token = \"\\u0027;alert(1)\\/\\/\\u003c\\/script\\u003e\"; "
                     "var quoted = '\\u0027;alert(1)\\/\\/\\u003c\\/script\\u003e';</script>\n" +
                     footer);
}

}  // namespace
