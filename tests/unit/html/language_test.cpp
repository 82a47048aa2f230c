// The functions, lists, comparisons and formatting of the template language.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "html/funcs.h"
#include "html/template_set.h"
#include "html/value.h"
#include "tests/unit/html/case_names.h"

namespace {

using html::detail::Escaped;
using html::detail::Value;

// One row of the table, filled by position. Source, want and error are all strings, so two of them
// swapped would still compile and show up only as a failing test.
struct LanguageCase {
  // PrintTo writes this for the row, so it is what gtest shows as the parameter of a failing case.
  const char* what;
  std::string source;  // the template "main"
  // These become the dot at the top of the template: with {{"a", "x"}}, {{index . "a"}} writes x
  // and {{len .}} writes 1. Empty braces give an empty map, not nil.
  html::Values values;
  std::string want;   // what was written, up to the failure if there is one
  // Compared in full, and empty when nothing may fail. A load failure has no "executing" part, so
  // those rows spell out the whole message, as in main:1: undefined variable "$i", while failures
  // met during rendering go through renderError.
  std::string error;  // the load or render failure
};

std::string renderError(const std::string& what) {
  return "main:1: executing \"main\": " + what;
}

// Results pass through HTML escaping, so js "it's" first gives it\'s and then it\&#39;s. Text is
// counted in bytes: "h\xC3\xA9llo" has length 6. A piped value becomes the last argument, so 3 |
// slice "abcdef" 1 cuts from 1 up to 3 and gives bc. In the nesting rows the first empty list is
// itself a level: 99 wraps make 100 levels and pass, the hundredth wrap fails. In the variables
// row $y writes 0 and then 1, and $x, set from inside the range, still holds 20 after it, hence
// 0120.
const LanguageCase kLanguageCases[] = {
    {"index of a map", "{{index . \"a\"}}[{{index . \"zz\"}}]", {{"a", "x"}}, "x[]", ""},
    {"index of text is a byte", "{{index \"abc\" 1}}", {}, "98", ""},
    {"index through nested lists", "{{index (list 1 (list 2 3)) 1 0}}", {}, "2", ""},
    {"index with no position", "{{index \"abc\"}}", {}, "abc", ""},
    {"index past the end",
     "{{index \"abc\" 3}}",
     {},
     "",
     renderError("error calling index: index out of range: 3")},
    {"index below zero",
     "{{index (list 1) -1}}",
     {},
     "",
     renderError("error calling index: index out of range: -1")},
    {"index of a map by number",
     "{{index . 1}}",
     {},
     "",
     renderError("error calling index: cannot index map with type int")},
    {"index of text by text",
     "{{index \"abc\" \"x\"}}",
     {},
     "",
     renderError("error calling index: cannot index with type string")},
    {"index of a number",
     "{{index 5 1}}",
     {},
     "",
     renderError("error calling index: can't index item of type int")},
    {"index of nil",
     "{{index nil 1}}",
     {},
     "",
     renderError("error calling index: index of untyped nil")},
    {"index without operands",
     "{{index}}",
     {},
     "",
     renderError("wrong number of args for index: want at least 1 got 0")},

    {"slice of text",
     "{{slice \"abcdef\" 1 3}}|{{slice \"abc\" 1}}|{{slice \"abc\"}}",
     {},
     "bc|bc|abc",
     ""},
    {"slice of computed text", "{{slice (print \"abc\" \"def\") 2 4}}", {}, "cd", ""},
    {"slice of a list",
     "{{slice (list 1 2 3 4) 1 3}} {{slice (list 1 2 3) 1 2 3}}",
     {},
     "[2 3] [2]",
     ""},
    {"empty slice", "{{len (slice (list 1 2 3) 3 3)}}{{if slice \"ab\" 1 1}}x{{end}}", {}, "0", ""},
    {"slice bounds reversed",
     "{{slice \"abc\" 2 1}}",
     {},
     "",
     renderError("error calling slice: invalid slice index: 2 > 1")},
    {"slice past the end",
     "{{slice \"abc\" 0 4}}",
     {},
     "",
     renderError("error calling slice: index out of range: 4")},
    {"three-index slice of text",
     "{{slice \"abc\" 0 1 2}}",
     {},
     "",
     renderError("error calling slice: cannot 3-index slice a string")},
    {"slice of a number",
     "{{slice 1 0}}",
     {},
     "",
     renderError("error calling slice: can't slice item of type int")},
    {"slice with four indices",
     "{{slice \"a\" 0 1 1 1}}",
     {},
     "",
     renderError("wrong number of args for slice: want 1 to 4 got 5")},

    {"printf widths",
     "{{printf \"%5d|%-5d|%05d|%-8s|%8s|\" 42 42 -42 \"ab\" \"cd\"}}",
     {},
     "   42|42   |-0042|ab      |      cd|",
     ""},
    {"printf verbs",
     "{{printf \"%s %v %d %x %X %x %c%c %t\" \"x\" 1.5 7 255 255 \"hi\" 72 0x4E16 true}}",
     {},
     "x 1.5 7 ff FF 6869 H\xE4\xB8\x96 true",
     ""},
    {"printf percent and floats",
     "{{printf \"100%% %.2f|%8.3f|%e\" 3.14159 2.5 1e6}}",
     {},
     "100% 3.14|   2.500|1.000000e+06",
     ""},
    {"printf sign and negative hex",
     "{{printf \"%+d %x %5.1s|\" 5 -255 \"abc\"}}",
     {},
     "+5 -ff     a|",
     ""},
    {"printf operand missing", "{{printf \"%d %d\" 1}}", {}, "1 %!d(MISSING)", ""},
    {"printf wrong kind", "{{printf \"%d\" \"x\"}}", {}, "%!d(string=x)", ""},
    {"printf operands left over", "{{printf \"%d\" 1 \"b\"}}", {}, "1%!(EXTRA string=b)", ""},
    {"printf lone percent", "{{printf \"abc%\"}}", {}, "abc%!(NOVERB)", ""},
    {"printf of a list",
     "{{printf \"%v|%03d\" (list 1 \"a\") (list 1 2)}}",
     {},
     "[1 a]|[001 002]",
     ""},
    {"printf format not text",
     "{{printf 1}}",
     {},
     "",
     renderError("error calling printf: format must be text, not int")},
    {"printf without format",
     "{{printf}}",
     {},
     "",
     renderError("wrong number of args for printf: want at least 1 got 0")},

    {"print spaces only between non-texts", "{{print 1 2 \"a\" 3 \"b\" \"c\"}}", {}, "1 2a3bc", ""},
    {"println spaces all and ends the line",
     "{{println 1 \"a\" 2}}|{{println}}",
     {},
     "1 a 2\n|\n",
     ""},

    {"eq against several", "{{eq 2 1 3 2}} {{eq \"a\" \"b\" \"c\"}}", {}, "true false", ""},
    {"ordering",
     "{{lt 1 2}} {{le 2 2}} {{gt 1.5 2.5}} {{ge \"b\" \"a\"}} {{lt \"B\" \"a\"}}",
     {},
     "true true false true true",
     ""},
    {"ordering of equals",
     "{{lt 2 2}} {{gt 2 2}} {{ge 2.0 2.0}} {{le \"b\" \"a\"}}",
     {},
     "false false true false",
     ""},
    {"ne", "{{ne 1 2}} {{ne \"a\" \"a\"}}", {}, "true false", ""},
    {"lt of int and float",
     "{{lt 1 1.5}}",
     {},
     "",
     renderError("error calling lt: incompatible types for comparison")},
    {"lt of text and int",
     "{{gt .a 1}}",
     {{"a", "2"}},
     "",
     renderError("error calling gt: incompatible types for comparison")},
    {"lt of bools",
     "{{lt true false}}",
     {},
     "",
     renderError("error calling lt: invalid type for comparison: bool")},
    {"ge of nil",
     "{{ge 1 nil}}",
     {},
     "",
     renderError("error calling ge: invalid type for comparison: nil")},
    {"eq of lists",
     "{{eq (list) (list)}}",
     {},
     "",
     renderError("error calling eq: non-comparable type list")},
    {"lt with one operand",
     "{{lt 1}}",
     {},
     "",
     renderError("wrong number of args for lt: want 2 got 1")},
    {"ne with three operands",
     "{{ne 1 2 3}}",
     {},
     "",
     renderError("wrong number of args for ne: want 2 got 3")},

    {"js", "{{js \"a<b>&=c\"}}|{{js \"x\" 1}}", {}, "a\\u003Cb\\u003E\\u0026\\u003Dc|x1", ""},
    {"js output is still escaped for HTML text", "{{js \"it's\"}}", {}, "it\\&#39;s", ""},
    {"urlquery",
     "{{urlquery \"a b&c=d/\xC3\xA9\"}}|{{urlquery \"a\" 1 2}}",
     {},
     "a+b%26c%3Dd%2F%C3%A9|a1+2",
     ""},
    {"html", "{{html \"<a>\"}}", {}, "&lt;a&gt;", ""},
    {"unknown function", "{{dict 1}}", {}, "", "main:1: function \"dict\" not defined"},

    {"len of text, list and map",
     "{{len \"h\xC3\xA9llo\"}} {{len (list 1 2)}} {{len .}}",
     {{"a", "x"}},
     "6 2 1",
     ""},
    {"len of a number", "{{len 3}}", {}, "", renderError("error calling len: len of type int")},
    {"truth of lists", "{{if list}}a{{else}}b{{end}}{{if list 0}}c{{end}}", {}, "bc", ""},

    {"range over a list with index and element",
     "{{range $i, $v := list \"a\" \"b\" \"c\"}}{{$i}}={{$v}};{{end}}",
     {},
     "0=a;1=b;2=c;",
     ""},
    {"range over a list sets dot", "{{range list \"x\" \"y\"}}[{{.}}]{{end}}", {}, "[x][y]", ""},
    {"range with one variable takes the element",
     "{{range $v := slice (list 1 2 3 4) 1 3}}{{$v}}{{end}}",
     {},
     "23",
     ""},
    {"range else on an empty list", "{{range list}}x{{else}}empty{{end}}", {}, "empty", ""},
    {"break in a list",
     "{{range $i, $v := list 5 6 7}}{{if eq $i 2}}{{break}}{{end}}{{$v}}{{end}}",
     {},
     "56",
     ""},
    {"lists nested at the limit",
     "{{$l := list}}{{range 99}}{{$l = list $l}}{{end}}{{len $l}}",
     {},
     "1",
     ""},
    {"lists nested too deeply",
     "{{$l := list}}{{range 100}}{{$l = list $l}}{{end}}",
     {},
     "",
     renderError("error calling list: lists nested too deeply")},
    {"a list is written escaped", "{{list \"<b>\" 1}}", {}, "[&lt;b&gt; 1]", ""},

    {"variables: set outside, declared inside",
     "{{$x := 1}}{{range $i, $v := list 10 20}}{{$x = $v}}{{$y := $i}}{{$y}}{{end}}{{$x}}",
     {},
     "0120",
     ""},
    {"range variables end with the range",
     "{{range $i, $v := list 1}}{{end}}{{$i}}",
     {},
     "",
     "main:1: undefined variable \"$i\""},
    {"with variable ends with the with",
     "{{with $x := \"a\"}}{{$x}}{{end}}{{$x}}",
     {},
     "",
     "main:1: undefined variable \"$x\""},

    {"pipe feeds the last argument",
     "{{3 | slice \"abcdef\" 1}}|{{\"b\" | index .}}",
     {{"b", "B"}},
     "bc|B",
     ""},
    {"chained pipes",
     "{{. | len | printf \"%03d\"}}|{{\"a b\" | urlquery | printf \"q=%s\"}}",
     {{"k", "v"}},
     "001|q=a+b",
     ""},
    {"pipe into printf", "{{\"x\" | printf \"%s-%s\" \"a\"}}", {}, "a-x", ""},
    {"pipe counts toward arity",
     "{{1 | lt 1 2}}",
     {},
     "",
     renderError("wrong number of args for lt: want 2 got 3")},
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LanguageCase. Without it gtest would fall back to dumping the bytes of the struct.
void PrintTo(const LanguageCase& c, std::ostream* os) {
  *os << c.what;
}

// Carries only the parameter type. Its name ties the TEST_P body to the instantiation, so the
// three must be renamed together.
class LanguageCases : public testing::TestWithParam<LanguageCase> {};

// Loads the row's source, renders it if the load worked, and folds a failure of either stage into
// one string. Output and error are then both compared, so a row that expects success also proves
// that no error came back, and a row that expects failure fixes what was written before it.
TEST_P(LanguageCases, RendersOrFails) {
  const LanguageCase& c = GetParam();
  // The map key is the template's name, the same "main" that is rendered below and that the
  // expected messages begin with. Rows with an undefined variable or function already fail here.
  auto set = html::TemplateSet::fromSources({{"main", c.source}});
  // Stays empty when the load fails, because render is then not called. Such rows therefore need
  // an empty want.
  std::string out;
  std::string error;
  // The order matters: set may be dereferenced only once it is known to hold a value, and the else
  // keeps render from being reached after a failed load.
  if (!set) {
    error = set.error();
  } else if (auto rendered = set->render("main", c.values, out); !rendered) {
    error = rendered.error();
  }
  // Both checks are EXPECT, so a wrong message does not hide the output that came with it.
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(out, c.want);
}

// ValuesIn makes one test of each row, so a new row needs no other change. The names must be drawn
// from the same table as the values.
INSTANTIATE_TEST_SUITE_P(Html, LanguageCases, testing::ValuesIn(kLanguageCases),
                         html::testing::namedByWhat(kLanguageCases));

// Direct calls, for results whose quotes and backslashes HTML escaping would obscure.
struct CallCase {
  const char* what;
  // The name as a template would write it. One that findFunc does not know stops the case at the
  // null check.
  const char* func;
  // Operands in call order; for printf the first is the format. Borrowed values point at their
  // text instead of copying it, which works here because string literals live as long as the
  // program.
  std::vector<Value> args;
  // The function's own result, before any escaping for the page: a quote stands here as itself and
  // not as &#34;.
  std::string want;
  // The escaping the result claims to have had already. In this table js, urlquery and html each
  // set their own mark, and the print functions set None.
  Escaped mark;
};

const CallCase kCallCases[] = {
    {"js escapes quotes, markup and line separators",
     "js",
     {Value::borrowed("\\ ' \" < > & = ` \n \x01 \x7F \xE2\x80\xA8 \xE2\x80\xA9 \xC3\xA9")},
     "\\\\ \\' \\\" \\u003C \\u003E \\u0026 \\u003D \\u0060 \\u000A \\u0001 \\u007F \\u2028 "
     "\\u2029 \xC3\xA9",
     Escaped::Js},
    {"urlquery escapes all but unreserved",
     "urlquery",
     {Value::borrowed("a b+c~_.-?#%")},
     "a+b%2Bc~_.-%3F%23%25",
     Escaped::UrlQuery},
    {"html escapes markup",
     "html",
     {Value::borrowed("<'&\">")},
     "&lt;&#39;&amp;&#34;&gt;",
     Escaped::Html},
    {"html joins its operands",
     "html",
     {Value::integer(1), Value::borrowed("<")},
     "1&lt;",
     Escaped::Html},
    {"printf %q quotes a string",
     "printf",
     {Value::borrowed("%q"), Value::borrowed("a\"b\\\n\x01\xC3\xA9\xFF\xE2\x80\xA8")},
     "\"a\\\"b\\\\\\n\\x01\xC3\xA9\\xff\\u2028\"",
     Escaped::None},
    {"printf %q quotes characters",
     "printf",
     {Value::borrowed("%q %q %q %q"), Value::integer('a'), Value::integer('\''),
      Value::integer('"'), Value::integer('\n')},
     "'a' '\\'' '\"' '\\n'",
     Escaped::None},
    {"printf %q pads to its width",
     "printf",
     {Value::borrowed("%-6q|"), Value::borrowed("a")},
     "\"a\"   |",
     Escaped::None},
    {"printf float verbs",
     "printf",
     {Value::borrowed("%6.2f|%-8.1e|%v %v %g"), Value::floating(3.14159), Value::floating(1234.5),
      Value::floating(1e21), Value::floating(0.5), Value::floating(100000)},
     "  3.14|1.2e+03 |1e+21 0.5 100000",
     Escaped::None},
    {"printf verb and operand mismatches",
     "printf",
     {Value::borrowed("%s|%v|%d|%x"), Value(), Value(), Value::boolean(true), Value::floating(1.5)},
     "%!s(<nil>)|<nil>|%!d(bool=true)|%!x(float64=1.5)",
     Escaped::None},
    {"printf flags for strings and integers",
     "printf",
     {Value::borrowed("%05s|%3c|%-4d|%.3d|%#x"), Value::borrowed("ab"), Value::integer('A'),
      Value::integer(7), Value::integer(7), Value::integer(255)},
     "000ab|  A|7   |007|0xff",
     Escaped::None},
    {"printf extra operands",
     "printf",
     {Value::borrowed("%d %s"), Value::integer(1), Value::integer(2), Value::integer(3), Value()},
     "1 %!s(int=2)%!(EXTRA int=3, <nil>)",
     Escaped::None},
    {"printf width counts characters",
     "printf",
     {Value::borrowed("%4s|"), Value::borrowed("\xC3\xA9")},
     "   \xC3\xA9|",
     Escaped::None},
    {"print spaces only between non-strings",
     "print",
     {Value::borrowed("a"), Value::borrowed("b"), Value::integer(1), Value::integer(2)},
     "ab1 2",
     Escaped::None},
    {"println spaces every operand",
     "println",
     {Value::borrowed("a"), Value::integer(1)},
     "a 1\n",
     Escaped::None},
};

// A separate overload is needed because gtest picks the printer by the row's type.
void PrintTo(const CallCase& c, std::ostream* os) {
  *os << c.what;
}

class CallCases : public testing::TestWithParam<CallCase> {};

// Calls one function with no template around it: find it by name, run it on the row's operands,
// then compare kind, text and mark. The early checks are ASSERT because the lines after them
// dereference the pointer and the result.
TEST_P(CallCases, GivesMarkedText) {
  const CallCase& c = GetParam();
  const auto* f = html::detail::findFunc(c.func);
  ASSERT_NE(f, nullptr);
  // The Reader below is given addresses in this object, so it has to outlive the call. Being
  // static, it is built once, by the first case, and shared by the rest.
  static const i18n::Languages english;
  auto v = html::detail::callFunc(*f, c.args, html::Reader{&english, &english.fallback()});
  ASSERT_TRUE(v) << v.error();
  // Checked before the text is read, since even print 1 2 has to come back as a string and not as
  // a number or list.
  ASSERT_EQ(v->kind(), Value::Kind::String);
  EXPECT_EQ(v->text(), c.want);
  // Text alone would not reveal a lost or wrong mark, for html gives the same characters either
  // way.
  EXPECT_EQ(v->escaped(), c.mark);
  // Must hold for the Html mark and for none of the others: js and urlquery results still need
  // escaping when they land in HTML text.
  EXPECT_EQ(v->isSafeHtml(), c.mark == Escaped::Html);
}

INSTANTIATE_TEST_SUITE_P(Html, CallCases, testing::ValuesIn(kCallCases),
                         html::testing::namedByWhat(kCallCases));

// Checks that cutting a list gives a view of the same elements, and that printing and truth work
// on nested and empty lists.
TEST(ListValue, SlicesShareElementsAndPrintNested) {
  Value l = Value::list({Value::integer(1), Value::list({Value::borrowed("a")}), Value::integer(3),
                         Value::integer(4)});
  // Bounds are half open and relative to the list being cut. The first cut leaves [[a] 3 4], and
  // taking 1 up to 3 of that leaves [3 4].
  Value middle = l.subList(1, 4).subList(1, 3);
  ASSERT_EQ(middle.asList().size(), 2u);
  // Equal addresses prove that nothing was copied. The two starts add up, 1 + 1, so the view
  // begins at the third element of l.
  EXPECT_EQ(middle.asList().data(), l.asList().data() + 2);
  std::string printed;
  // Appends to the string it is given. The inner list gets brackets of its own, and every pair of
  // neighbours is parted by one space.
  html::detail::appendPrinted(l, printed);
  EXPECT_EQ(printed, "[1 [a] 3 4]");
  EXPECT_EQ(html::detail::typeName(l), "list");
  EXPECT_TRUE(html::detail::isTrue(l));
  // Truth follows the length, not the elements: equal bounds give an empty list, which is false,
  // while a list holding only 0 would be true.
  EXPECT_FALSE(html::detail::isTrue(l.subList(2, 2)));
}

// Covers both kinds of text: a piece of borrowed text points into the original, and a piece of
// owned text loses its escaping mark.
TEST(TextValue, SlicingBorrowsOrCopiesAndDropsTheMark) {
  std::string page = "abcdef";
  // Takes bytes 1 and 2, "bc". The value only points into page, so page must stay alive and
  // unchanged while it is used.
  Value borrowed = Value::borrowed(page).subText(1, 3);
  EXPECT_EQ(borrowed.text().data(), page.data() + 1);
  // The whole owned value is a temporary that ends with this statement, so the piece has to keep
  // its own characters. Bytes 0 to 4 are exactly "&amp;".
  Value escaped = Value::owned("&amp;x", Escaped::Html).subText(0, 5);
  EXPECT_EQ(escaped.text(), "&amp;");
  // The mark goes even though this piece happens to be well formed. A cut at 3 would leave "&am",
  // which is no longer escaped HTML, so a piece cannot inherit the claim of the whole.
  EXPECT_EQ(escaped.escaped(), Escaped::None);
  EXPECT_EQ(Value::borrowed("x").escaped(), Escaped::None);
}

}  // namespace
