// Sources that fail to load, and the texts that name file, line and problem.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "html/template_set.h"
#include "tests/unit/html/case_names.h"

namespace {

using Files = std::map<std::string, std::string>;

// Feeds faulty template sources to html::TemplateSet::fromSources and compares the complete error
// text, which pins file name, line number and wording together. A table of cases drives one
// parameterized test, and the text each case expects also serves to name it. Sources too deep to
// write by hand come from two builders, which the table uses beyond the nesting limits and the
// last test uses within them, where the same shapes must load and render.
std::string nestedIfs(int depth, const std::string& inner = "") {
  std::string s;
  for (int k = 0; k < depth; ++k) s += "{{if 1}}";
  s += inner;
  for (int k = 0; k < depth; ++k) s += "{{end}}";
  return s;
}

// Repeats each parenthesis depth times inside a single action: nestedParens(2) gives {{((1))}}.
// Parentheses have a much lower limit than nested ifs: 201 of them are refused, while 10,000 ifs
// load.
std::string nestedParens(int depth) {
  return "{{" + std::string(depth, '(') + "1" + std::string(depth, ')') + "}}";
}

struct ParseErrorCase {
  Files files;
  // Compared for equality, so a changed word in a message breaks its case.
  std::string wantError;
};

const ParseErrorCase kParseErrorCases[] = {
    {{{"main", "a\n{{foo .x}}"}}, "main:2: function \"foo\" not defined"},
    {{{"main", "a\n{{.x | upper}}"}}, "main:2: function \"upper\" not defined"},
    {{{"main", "x\n{{.x"}}, "main:2: unclosed action"},
    {{{"main", "{{.x }"}}, "main:1: unrecognized character in action: '}'"},
    {{{"main", "{{/* x"}}, "main:1: unclosed comment"},
    {{{"main", "{{/* x */ }}"}}, "main:1: comment ends before closing delimiter"},
    {{{"main", "{{if .x}}\nabc"}}, "main:1: unexpected EOF: {{if}} has no {{end}}"},
    {{{"main", "{{define \"t\"}}\nabc"}}, "main:1: unexpected EOF: {{define}} has no {{end}}"},
    {{{"main", "a\n{{end}}"}}, "main:2: unexpected {{end}}"},
    {{{"main", "{{else}}"}}, "main:1: unexpected {{else}}"},
    {{{"main", "{{range .}}\n{{else}}\n{{else}}{{end}}"}},
     "main:3: unexpected {{else}} in {{range}}"},
    {{{"main", "{{range .}}{{else if .x}}{{end}}"}}, "main:1: unexpected <if> in else"},
    {{{"main", "{{block \"b\" .}}{{else}}{{end}}"}}, "main:1: unexpected {{else}} in {{block}}"},
    {{{"main", "{{end x}}"}}, "main:1: unexpected {{end}}"},
    {{{"main", "{{if 1}}{{end x}}"}}, "main:1: unexpected <x> in end"},
    {{{"main", "{{if 1}}\n{{define \"x\"}}{{end}}{{end}}"}},
     "main:2: {{define}} is only allowed at the top level"},
    {{{"main", "{{$x}}"}}, "main:1: undefined variable \"$x\""},
    {{{"main", "{{if 1}}{{$x := 1}}{{end}}\n{{$x}}"}}, "main:2: undefined variable \"$x\""},
    {{{"main", "{{$x := 1}}{{define \"t\"}}{{$x}}{{end}}"}}, "main:1: undefined variable \"$x\""},
    {{{"main", "{{$ = 1}}"}}, "main:1: cannot assign to $"},
    {{{"main", "{{if $a, $b := .}}{{end}}"}}, "main:1: too many declarations in if"},
    {{{"main", "{{break}}"}}, "main:1: {{break}} outside {{range}}"},
    {{{"main", "{{range .}}{{else}}{{continue}}{{end}}"}},
     "main:1: {{continue}} outside {{range}}"},
    {{{"main", "{{.a .b}}"}}, "main:1: can't give argument to non-function .a"},
    {{{"main", "{{.a | .b}}"}}, "main:1: non executable command in pipeline stage 2"},
    {{{"main", "{{.a\"x\"}}"}}, "main:1: unexpected <\"x\"> in operand"},
    {{{"main", "{{1.x}}"}}, "main:1: bad number syntax: \"1.x\""},
    {{{"main", "{{3x}}"}}, "main:1: bad number syntax: \"3x\""},
    {{{"main", "{{1__0}}"}}, "main:1: bad number syntax: \"1__0\""},
    {{{"main", "{{09}}"}}, "main:1: bad number syntax: \"09\""},
    {{{"main", R"({{"\q"}})"}}, "main:1: invalid escape \"\\q\""},
    {{{"main", R"({{"\'"}})"}}, "main:1: invalid escape \"\\'\""},
    {{{"main", R"({{"\uD800"}})"}}, "main:1: invalid escape \"\\uD800\""},
    {{{"main", "{{'ab'}}"}}, "main:1: malformed character constant: 'ab'"},
    {{{"main", "{{\"abc}}"}}, "main:1: unterminated quoted string"},
    {{{"main", "{{`abc}}"}}, "main:1: unterminated raw quoted string"},
    {{{"main", "{{if}}{{end}}"}}, "main:1: missing value for if"},
    {{{"main", "{{}}"}}, "main:1: missing value for command"},
    {{{"main", "{{template .x}}"}}, "main:1: unexpected <.x> in template clause"},
    {{{"main", "{{define \"x\"}}a{{end}}\n{{define \"x\"}}b{{end}}"}},
     "main:2: template \"x\" defined twice (first at line 1)"},
    {{{"main", "{{)}}"}}, "main:1: unexpected right paren"},
    {{{"main", "{{(.x}}"}}, "main:1: unclosed left paren"},
    {{{"main", "{{..x}}"}}, "main:1: unexpected <.x> after a term"},
    {{{"main", "{{if else}}{{end}}"}}, "main:1: unexpected <else> in if"},
    {{{"main", "{{.a:b}}"}}, "main:1: expected :="},
    {{{"main", "{{print!}}"}}, "main:1: bad character '!' after \"print\""},
    {{{"main", "{{`a\nb`}}\n{{foo}}"}}, "main:3: function \"foo\" not defined"},
    {{{"main", nestedIfs(10001)}}, "main:1: actions nested too deeply"},
    {{{"main", nestedParens(201)}}, "main:1: actions nested too deeply"},
    {{{"a.html", "fine"}, {"b.html", "\n\n{{end}}"}}, "b.html:3: unexpected {{end}}"},
};

// GoogleTest finds this overload through the parameter's namespace. Without it, a failing case
// would be shown as the raw bytes of the struct.
void PrintTo(const ParseErrorCase& c, std::ostream* os) {
  *os << c.wantError;
}

class ParseErrorCases : public testing::TestWithParam<ParseErrorCase> {};

TEST_P(ParseErrorCases, LoadFailsNamingFileAndLine) {
  auto set = html::TemplateSet::fromSources(GetParam().files);
  // Stops here if the sources load, since there is then no error to read below.
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), GetParam().wantError);
}

INSTANTIATE_TEST_SUITE_P(Html, ParseErrorCases, testing::ValuesIn(kParseErrorCases),
                         html::testing::namedBy(kParseErrorCases, [](const ParseErrorCase& c) {
                           // The view refers to the text held by the case, which is passed by
                           // reference, so it stays valid after the lambda returns.
                           return std::string_view(c.wantError);
                         }));

TEST(ParseDepth, NestingAtTheLimitLoadsAndRenders) {
  // Three deep pieces stand one after another in a single source. The first prints x from inside
  // 9,999 ifs, the second prints 1 from inside 199 parentheses, and the third has an empty body,
  // hence "x1". Loading them together also shows that closing a level gives its depth back: a
  // count that only grew would pass 10,000 during the third piece.
  auto set = html::TemplateSet::fromSources(
      {{"main", nestedIfs(9999, "x") + nestedParens(199) + nestedIfs(10000)}});
  ASSERT_TRUE(set) << set.error();
  std::string out;
  auto rendered = set->render("main", {}, out);
  ASSERT_TRUE(rendered) << rendered.error();
  EXPECT_EQ(out, "x1");
}

}  // namespace
