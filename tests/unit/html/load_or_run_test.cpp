// Where a template fails: at load, which stops the whole set, or only when the action runs,
// so that a branch never taken costs nothing; and what the others write.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "html/template_set.h"
#include "tests/unit/html/case_names.h"

namespace {

enum class Stage : std::uint8_t { Renders, LoadFails, RunFails };

struct StageCase {
  const char* what;
  std::string source;  // the template "main"
  Stage stage;
  std::string want;  // what was written (up to the failure), or the error text
};

const StageCase kStageCases[] = {
    // Refused at load.
    {"block without a value", "{{block \"bk\"}}{{end}}", Stage::LoadFails,
     "main:1: missing value for block clause"},
    {"html into an unquoted attribute value", "<p title={{html \"x\"}}>", Stage::LoadFails,
     "main:1: predefined escaper \"html\" disallowed in template"},
    {"attribute value without a name", "<p =\"v\">", Stage::LoadFails,
     "main:1: expected space, attr name, or end of tag, but got \"=\\\"v\\\">\""},
    {"unquoted URL begun by text in one branch and by an action in the other",
     "<form action={{if .missing}}lit{{else}}{{1}}{{end}}>", Stage::LoadFails,
     "main:1: {{if}} branches end in different contexts"},
    {"integer past 64 bits", "{{18446744073709551616}}", Stage::LoadFails,
     "main:1: integer overflow: \"18446744073709551616\""},

    // Loads: the branch is never taken.
    {"variable used in its own declaration", "{{if false}}{{$v := $v}}{{end}}", Stage::Renders, ""},
    {"assignment to a variable never declared", "{{if false}}{{$x = 1}}{{end}}", Stage::Renders,
     ""},
    {"integer above the int range", "{{if false}}{{9223372036854775808}}{{end}}", Stage::Renders,
     ""},

    // Fails when it runs, after what came before was written.
    {"own declaration run", "a{{$v := $v}}", Stage::RunFails, "undefined variable: $v"},
    {"undeclared assignment run", "a{{$x = 1}}", Stage::RunFails, "undefined variable: $x"},
    {"integer above the int range run", "a{{9223372036854775808}}", Stage::RunFails,
     "9223372036854775808 overflows int"},

    // The places next to those, which render.
    {"own declaration sees the variable outside", "{{$v := 1}}{{if true}}{{$v := $v}}{{$v}}{{end}}",
     Stage::Renders, "1"},
    {"html into a quoted attribute value", "<p title=\"{{html \"x\"}}\">", Stage::Renders,
     "<p title=\"x\">"},
    {"value after a space after its name", "<p a =\"v\">", Stage::Renders, "<p a =\"v\">"},
    {"quoted URL begun by text in one branch and by an action in the other",
     "<form action=\"{{if .missing}}lit{{else}}{{1}}{{end}}\">", Stage::Renders,
     "<form action=\"1\">"},
    {"smallest integer", "{{-9223372036854775808}}", Stage::Renders, "-9223372036854775808"},
    {"js of a missing value", "{{js .missing}}", Stage::Renders, "\\u003Cno value\\u003E"},
    {"js of a missing value among others", "{{js 1 .missing 2}}", Stage::Renders,
     "1\\u003Cno value\\u003E2"},
};

void PrintTo(const StageCase& c, std::ostream* os) {
  *os << c.what;
}

class StageCases : public testing::TestWithParam<StageCase> {};

TEST_P(StageCases, FailsWhereExpected) {
  const StageCase& c = GetParam();
  auto set = html::TemplateSet::fromSources({{"main", c.source}});
  if (c.stage == Stage::LoadFails) {
    ASSERT_FALSE(set) << "loaded";
    EXPECT_EQ(set.error(), c.want);
    return;
  }
  ASSERT_TRUE(set) << set.error();
  std::string out;
  auto rendered = set->render("main", {{"a", "x"}}, out);
  if (c.stage == Stage::Renders) {
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ(out, c.want);
    return;
  }
  ASSERT_FALSE(rendered) << "rendered " << out;
  EXPECT_EQ(rendered.error(), "main:1: executing \"main\": " + c.want);
  EXPECT_EQ(out, "a");
}

INSTANTIATE_TEST_SUITE_P(Html, StageCases, testing::ValuesIn(kStageCases),
                         html::testing::namedByWhat(kStageCases));

}  // namespace
