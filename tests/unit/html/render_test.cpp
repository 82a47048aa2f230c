// Rendering from in-memory sources: what each construct writes, and the texts of failures.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "html/template_set.h"
#include "tests/unit/html/case_names.h"

namespace {

using namespace std::string_literals;
using Files = std::map<std::string, std::string>;

// Renders templates held in memory and compares the whole output, or the output and error text of
// a run that fails. Two tables drive it: rows of kRenderCases must load and render, while rows of
// kFailureCases must load and then fail while running. Each row becomes a test of its own, which
// builds a set from the row's files and renders the template "main" with the row's values. A
// separate test covers asking for a name the set does not have.
struct RenderCase {
  // Printed by PrintTo when a row fails, and the table is also passed to namedByWhat for the test
  // names, so keep it distinct from the other rows.
  const char* what;
  // A std::map, so files are ordered by name and not as written in the row. The rows on replaced
  // definitions depend on this: "z.html" sorts after "main" and its define replaces the block
  // there, while "a.html" sorts before "main" and loses to the block.
  Files files;  // rendered: "main"
  // The top-level dot of "main". With a and b set, {{.}} prints the whole map, and with no values
  // it prints map[] and counts as false in an if.
  html::Values values;
  std::string want;
};

// Some rows need care when edited. Template text "<" directly before an action starts no tag and
// comes out as &lt;, while ">" stays as it is. In the row with \0 the s suffix keeps the text
// after the NUL, which is written as U+FFFD. In "string escapes" the expected literal is split
// before "A|raw", since \x80A would be read as one hex escape. In "variables" the output is a, b,
// in, b, set: the inner := makes a new $x that ends with its if, but the inner = changes the outer
// one.
const RenderCase kRenderCases[] = {
    {"text only", {{"main", "<p>hello</p>\n"}}, {}, "<p>hello</p>\n"},
    {"field", {{"main", "Hi {{.name}}!"}}, {{"name", "Ann"}}, "Hi Ann!"},
    {"missing field is empty", {{"main", "[{{.nope}}]"}}, {{"name", "Ann"}}, "[]"},
    {"whole map in key order",
     {{"main", "{{.}}"}},
     {{"b", "2"}, {"a", "<1>"}},
     "map[a:&lt;1&gt; b:2]"},
    {"empty map", {{"main", "{{.}}"}}, {}, "map[]"},
    {"$ and $.field inside with",
     {{"main", "{{with .a}}{{.}}/{{$.b}}/{{$}}{{end}}"}},
     {{"a", "x"}, {"b", "y"}},
     "x/y/map[a:x b:y]"},
    {"field of nil is empty",
     {{"main", "{{define \"t\"}}[{{.x.y}}|{{.}}]{{end}}{{template \"t\"}}"}},
     {},
     "[|]"},

    {"trim both sides", {{"main", "a \n {{- .x -}} \n b"}}, {{"x", "X"}}, "aXb"},
    {"trim left only", {{"main", "a\n\t{{- .x}}\n"}}, {{"x", "X"}}, "aX\n"},
    {"trim right only", {{"main", "a {{.x -}}\r\n\tb"}}, {{"x", "X"}}, "a Xb"},
    {"trim with newline as the space", {{"main", "a {{-\n.x\n-}} b"}}, {{"x", "X"}}, "aXb"},
    {"dash without space is a number", {{"main", "a {{-3}} b"}}, {}, "a -3 b"},

    {"comment", {{"main", "a{{/* note */}}b"}}, {}, "ab"},
    {"comment over lines holding braces", {{"main", "a{{/* {{x}}\n}} */}}b"}}, {}, "ab"},
    {"comment with trim markers", {{"main", "a \n{{- /* note */ -}}\n b"}}, {}, "ab"},

    {"if true", {{"main", "{{if .x}}yes{{end}}"}}, {{"x", "1"}}, "yes"},
    {"if empty text", {{"main", "{{if .x}}yes{{else}}no{{end}}"}}, {{"x", ""}}, "no"},
    {"else if: first",
     {{"main", "{{if eq .x \"1\"}}one{{else if eq .x \"2\"}}two{{else}}other{{end}}"}},
     {{"x", "1"}},
     "one"},
    {"else if: second",
     {{"main", "{{if eq .x \"1\"}}one{{else if eq .x \"2\"}}two{{else}}other{{end}}"}},
     {{"x", "2"}},
     "two"},
    {"else if: neither",
     {{"main", "{{if eq .x \"1\"}}one{{else if eq .x \"2\"}}two{{else}}other{{end}}"}},
     {{"x", "3"}},
     "other"},
    {"false values",
     {{"main",
       "{{if 0}}a{{end}}{{if 0.0}}b{{end}}{{if \"\"}}c{{end}}{{if false}}d{{end}}"
       "{{if .}}e{{end}}{{with $x := 0}}f{{end}}"}},
     {},
     ""},
    {"true values",
     {{"main",
       "{{if 1}}a{{end}}{{if -0.5}}b{{end}}{{if \" \"}}c{{end}}{{if true}}d{{end}}"
       "{{if .}}e{{end}}"}},
     {{"k", ""}},
     "abcde"},

    {"range over a map visits values in key order",
     {{"main", "{{range .}}[{{.}}]{{end}}"}},
     {{"b", "2"}, {"a", "1"}, {"c", "<3>"}},
     "[1][2][&lt;3&gt;]"},
    {"range with key and value",
     {{"main", "{{range $k, $v := .}}{{$k}}={{$v}};{{end}}"}},
     {{"b", "2"}, {"a", "1"}},
     "a=1;b=2;"},
    {"range with one variable takes the value",
     {{"main", "{{range $v := .}}{{$v}}{{end}}"}},
     {{"b", "2"}, {"a", "1"}},
     "12"},
    {"range else on an empty map", {{"main", "{{range .}}x{{else}}none{{end}}"}}, {}, "none"},
    {"range else on nil",
     {{"main", "{{define \"r\"}}{{range .}}x{{else}}nil{{end}}{{end}}{{template \"r\"}}"}},
     {},
     "nil"},
    {"range over an integer", {{"main", "{{range 3}}{{.}}{{end}}"}}, {}, "012"},
    {"break and continue",
     {{"main",
       "{{range $i := 6}}{{if eq $i 4}}{{break}}{{end}}{{if eq $i 1}}{{continue}}{{end}}"
       "{{$i}}{{end}}"}},
     {},
     "023"},

    {"with sets dot",
     {{"main", "{{with .x}}<{{.}}>{{else}}none{{end}}"}},
     {{"x", "a&b"}},
     "&lt;a&amp;b>"},
    {"with else", {{"main", "{{with .x}}<{{.}}>{{else}}none{{end}}"}}, {}, "none"},
    {"else with",
     {{"main", "{{with .a}}A{{.}}{{else with .b}}B{{.}}{{else}}none{{end}}"}},
     {{"b", "2"}},
     "B2"},

    {"not", {{"main", "{{not .a}} {{not .b}}"}}, {{"a", "x"}}, "false true"},
    {"and returns the first false or the last",
     {{"main", "[{{and .a .b}}][{{and .a .z .b}}]"}},
     {{"a", "1"}, {"b", "2"}},
     "[2][]"},
    {"or returns the first true or the last",
     {{"main", "[{{or .z .b}}][{{or .z .y}}]"}},
     {{"b", "2"}},
     "[2][]"},
    {"and / or stop early", {{"main", "[{{and .z (len 1)}}][{{or \"x\" (len 1)}}]"}}, {}, "[][x]"},
    {"if and", {{"main", "{{if and .a .b}}both{{else}}not both{{end}}"}}, {{"a", "1"}}, "not both"},
    {"eq against several",
     {{"main", "{{eq .x \"a\" \"b\"}} {{eq .x \"c\"}}"}},
     {{"x", "b"}},
     "true false"},
    {"eq on numbers and bools",
     {{"main", "{{eq 1 1}} {{eq 1.5 1.5}} {{eq true false}}"}},
     {},
     "true true false"},
    {"eq with nil", {{"main", "{{eq nil nil}} {{eq .x nil}}"}}, {{"x", ""}}, "true false"},
    {"ne", {{"main", "{{ne .x \"a\"}} {{ne .x \"b\"}}"}}, {{"x", "a"}}, "false true"},
    {"len of text counts bytes and of a map its entries",
     {{"main", "{{len .s}} {{len .}}"}},
     {{"s", "h\xC3\xA9llo"}},
     "6 1"},
    {"print spaces between operands that are not text",
     {{"main", "{{print \"a\" 1 2 \"b\" true nil}}"}},
     {},
     "a1 2btrue &lt;nil&gt;"},
    {"print with nothing", {{"main", "[{{print}}]"}}, {}, "[]"},

    {"pipe passes the value as the last argument",
     {{"main", "{{.a | print \"p\"}} {{.a | len}} {{\"x\" | eq \"x\"}}"}},
     {{"a", "abc"}},
     "pabc 3 true"},
    {"chained pipes", {{"main", "{{.a | len | print \"n=\"}}"}}, {{"a", "abcd"}}, "n=4"},
    {"parentheses", {{"main", "{{if eq (len .a) 3}}three{{end}}"}}, {{"a", "abc"}}, "three"},
    {"nested parentheses",
     {{"main", "{{not (and (eq .a \"x\") (ne .b \"y\"))}}"}},
     {{"a", "x"}, {"b", "z"}},
     "false"},

    {"variables: declare, assign, scope",
     {{"main",
       "{{$x := .a}}{{$x}}{{$x = \"b\"}}{{$x}}"
       "{{if true}}{{$x := \"in\"}}{{$x}}{{end}}{{$x}}"
       "{{if true}}{{$x = \"set\"}}{{end}}{{$x}}"}},
     {{"a", "a"}},
     "abinbset"},
    {"variable of an if is seen by its else",
     {{"main", "{{if $v := .a}}t{{else}}e[{{$v}}]{{end}}"}},
     {{"a", ""}},
     "e[]"},
    {"variable of a map value keeps its fields",
     {{"main", "{{$m := .}}{{with \"x\"}}{{$m.a}}{{end}}"}},
     {{"a", "A"}},
     "A"},

    {"literals",
     {{"main",
       "{{1e6}} {{123456.0}} {{0.000012}} {{1.0}} {{-2.5}} {{0x1F}} {{0o17}} {{017}} "
       "{{0b101}} {{1_000}} {{'a'}} {{'\\n'}} {{99999999999999999999.0}} {{0x1p-2}} {{true}}"}},
     {},
     "1e+06 123456 1.2e-05 1 -2.5 31 15 15 5 1000 97 10 1e+20 0.25 true"},
    {"string escapes",
     {{"main", R"({{"a\tb\n\"q\"\\ \x41\u00e9\U0001F600\101"}}|{{`raw\n"`}})"}},
     {},
     "a\tb\n&#34;q&#34;\\ A\xC3\xA9\xF0\x9F\x98\x80"
     "A|raw\\n&#34;"},

    {"values are escaped for HTML text",
     {{"main", "<p title=x>{{.x}}</p>"}},
     {{"x", "<script>\"'&\0!"s}},
     "<p title=x>&lt;script&gt;&#34;&#39;&amp;\xEF\xBF\xBD!</p>"},
    {"literals are escaped too", {{"main", "{{\"<b>\"}}"}}, {}, "&lt;b&gt;"},
    {"html escapes once",
     {{"main", "{{html .x}}|{{.x | html}}|{{html \"a&b\" \"<\"}}"}},
     {{"x", "<b>&"}},
     "&lt;b&gt;&amp;|&lt;b&gt;&amp;|a&amp;b&lt;"},
    {"print of html output is plain text again",
     {{"main", "{{print (html \"<\")}}"}},
     {},
     "&amp;lt;"},

    {"define and template",
     {{"main", "{{define \"t\"}}[{{.}}]{{end}}{{template \"t\" .a}}{{template \"t\"}}"}},
     {{"a", "A"}},
     "[A][]"},
    {"$ in a called template is its data",
     {{"main", "{{define \"t\"}}{{$}}{{end}}{{template \"t\" \"v\"}}"}},
     {},
     "v"},
    {"template defined in another file",
     {{"a.html", "{{define \"header\"}}<h1>{{.}}</h1>{{end}}"},
      {"main", "{{template \"header\" .title}}body"}},
     {{"title", "T"}},
     "<h1>T</h1>body"},
    {"a file is a template by its name",
     {{"a.html", "A{{.x}}"}, {"main", "{{template \"a.html\" .}}M"}},
     {{"x", "1"}},
     "A1M"},
    {"define-only file contributes only its definitions",
     {{"defs.html", "{{define \"x\"}}X{{end}}\n"}, {"main", "{{template \"x\"}}"}},
     {},
     "X"},
    {"block default",
     {{"main", "<{{block \"content\" .}}default {{.x}}{{end}}>"}},
     {{"x", "X"}},
     "&lt;default X>"},
    {"block replaced by a define in a later file",
     {{"main", "<{{block \"content\" .}}default{{end}}>"},
      {"z.html", "{{define \"content\"}}page {{.x}}{{end}}"}},
     {{"x", "X"}},
     "&lt;page X>"},
    {"a block replaces a define in an earlier file",
     {{"a.html", "{{define \"content\"}}page{{end}}"},
      {"main", "<{{block \"content\" .}}default{{end}}>"}},
     {},
     "&lt;default>"},
    {"block replaced by a define in the same file",
     {{"main", "<{{block \"content\" .}}default{{end}}>{{define \"content\"}}page{{end}}"}},
     {},
     "&lt;page>"},
    {"a later define replaces an earlier one",
     {{"a.html", "{{define \"t\"}}a{{end}}"},
      {"b.html", "{{define \"t\"}}b{{end}}"},
      {"main", "{{template \"t\"}}"}},
     {},
     "b"},
};

// gtest finds this overload through the namespace of the argument type, so it has to stay beside
// the struct. Without it a failing row would be shown as raw bytes.
void PrintTo(const RenderCase& c, std::ostream* os) {
  *os << c.what;
}

// Empty on purpose of use only: it supplies GetParam() and the suite name that ties the test body
// to the instantiation below.
class RenderCases : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderCases, WritesExpectedText) {
  const RenderCase& c = GetParam();
  auto set = html::TemplateSet::fromSources(c.files);
  // Stops the test here on a load error, since the set is dereferenced next.
  ASSERT_TRUE(set) << set.error();
  // Starts with text in the buffer to check that render appends to it. The "field" row, for
  // example, must end as "prefix:Hi Ann!".
  std::string out = "prefix:";
  auto rendered = set->render("main", c.values, out);
  ASSERT_TRUE(rendered) << rendered.error();
  EXPECT_EQ(out, "prefix:" + c.want);
}

// ValuesIn makes one test per array element, so a new row in the table is enough to add a test,
// and a failing row does not keep the others from running.
INSTANTIATE_TEST_SUITE_P(Html, RenderCases, testing::ValuesIn(kRenderCases),
                         html::testing::namedByWhat(kRenderCases));

// For sources that load but fail when run. A template that is refused at load cannot be a row
// here, because the test asserts that loading succeeds.
struct FailureCase {
  const char* what;
  Files files;
  html::Values values;
  // Output is not rolled back on failure, and it includes what called templates wrote. In the row
  // with "t.html" it is "x\n" from main followed by "a\n\n" from the called file.
  std::string wantOut;  // written before the failure
  // Begins with the file and line of the failing action, then names the template that was running.
  // The two can differ: in the recursion row the action stands in main:1, but the template running
  // is "a".
  std::string wantError;
};

const FailureCase kFailureCases[] = {
    {"unknown template",
     {{"main", "before\n{{template \"nope\"}}after"}},
     {},
     "before\n",
     "main:2: executing \"main\": no such template \"nope\""},
    {"range over text",
     {{"main", "a{{range .s}}x{{end}}"}},
     {{"s", "str"}},
     "a",
     "main:1: executing \"main\": range can't iterate over string"},
    {"field of text",
     {{"main", "a{{.s.x}}"}},
     {{"s", "str"}},
     "a",
     "main:1: executing \"main\": can't evaluate field x in type string"},
    {"incompatible comparison",
     {{"main", "{{eq 1 \"1\"}}"}},
     {},
     "",
     "main:1: executing \"main\": error calling eq: incompatible types for comparison"},
    {"len of a boolean",
     {{"main", "{{len true}}"}},
     {},
     "",
     "main:1: executing \"main\": error calling len: len of type bool"},
    {"failure inside a called template names it",
     {{"main", "x\n{{template \"t.html\" .}}y"}, {"t.html", "a\n\n{{.s.y}}"}},
     {{"s", "str"}},
     "x\na\n\n",
     "t.html:3: executing \"t.html\": can't evaluate field y in type string"},
    {"endless recursion",
     {{"main", "{{define \"a\"}}x{{template \"a\"}}{{end}}{{template \"a\"}}"}},
     {},
     std::string(100000, 'x'),
     "main:1: executing \"a\": exceeded maximum template depth (100000)"},
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.what;
}

class FailureCases : public testing::TestWithParam<FailureCase> {};

TEST_P(FailureCases, StopsWithError) {
  const FailureCase& c = GetParam();
  auto set = html::TemplateSet::fromSources(c.files);
  ASSERT_TRUE(set) << set.error();
  std::string out;
  auto rendered = set->render("main", c.values, out);
  // Must be fatal, as there is an error text to read only if rendering failed.
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error(), c.wantError);
  // An exact match, so it also shows that nothing after the failing action was written: "after"
  // must not follow "before\n".
  EXPECT_EQ(out, c.wantOut);
}

INSTANTIATE_TEST_SUITE_P(Html, FailureCases, testing::ValuesIn(kFailureCases),
                         html::testing::namedByWhat(kFailureCases));

// Asks for the missing template from outside, through render() itself, and not from a {{template}}
// action as in the failure table.
TEST(RenderUnknownName, FailsAndAppendsNothing) {
  auto set = html::TemplateSet::fromSources({{"login.html", "x"}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_TRUE(set->contains("login.html"));
  EXPECT_FALSE(set->contains("signup.html"));
  // Not empty at the start, so that a buffer that was cleared can be told from one left alone.
  std::string out = "kept";
  auto rendered = set->render("signup.html", {}, out);
  ASSERT_FALSE(rendered);
  // No file, line or "executing" part here, because no template had begun to run.
  EXPECT_EQ(rendered.error(), "no such template \"signup.html\"");
  EXPECT_EQ(out, "kept");
}

}  // namespace
