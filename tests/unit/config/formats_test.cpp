// Each format's own rules, and its parse errors naming the line.
#include "support.h"

namespace config::testing {
namespace {

struct FormatCase {
  const char* name;
  const char* ext;
  const char* text;
  std::vector<Expect> expect;
};

const FormatCase kFormatCases[] = {
    // Java properties.
    {"PropertiesSeparators",
     "properties",
     "a=1\nb:2\nc 3\nd = 4\ne : 5\nf\t6\ng  =  7\nh = = x\ni\nj=\n",
     {{"a", "1"},
      {"b", "2"},
      {"c", "3"},
      {"d", "4"},
      {"e", "5"},
      {"f", "6"},
      {"g", "7"},
      {"h", "= x"},
      {"i", ""},
      {"j", ""}}},
    {"PropertiesComments",
     "properties",
     "# a=1\n! b=2\n   # c=3\n\n  \nd=4 # not a comment\n",
     {{"a", ""}, {"b", ""}, {"c", ""}, {"d", "4 # not a comment"}}},
    {"PropertiesTrailingBlanksKept", "properties", "a=v  \n", {{"a", "v  "}}},
    {"PropertiesContinuation",
     "properties",
     "a=one \\\n    two \\\n\tthree\nb=2\n",
     {{"a", "one two three"}, {"b", "2"}}},
    // An even number of backslashes is an escaped backslash, not a continuation.
    {"PropertiesEvenBackslashes", "properties", "a=x\\\\\nb=2\n", {{"a", "x\\"}, {"b", "2"}}},
    {"PropertiesContinuationAtEnd", "properties", "a=x\\", {{"a", "x"}}},
    // A continued line that starts with '#' is text, not a comment.
    {"PropertiesContinuedHash", "properties", "a=x\\\n  # y\n", {{"a", "x# y"}}},
    // A blank line ends the continuation.
    {"PropertiesContinuationThenBlank",
     "properties",
     "a=x\\\n   \nb=2\n",
     {{"a", "x"}, {"b", "2"}}},
    {"PropertiesEscapes",
     "properties",
     "a=t\\tn\\nr\\rf\\f\\\\\\=\\:\\#\\!\\ \\q\n",
     {{"a", "t\tn\nr\rf\f\\=:#! q"}}},
    {"PropertiesUnicode",
     "properties",
     "a=\\u00e9\\u20AC\nb=\\uD83D\\uDE00\nc=\\uD800x\n",
     {{"a", "\xc3\xa9\xe2\x82\xac"}, {"b", "\xf0\x9f\x98\x80"}, {"c", "\xef\xbf\xbdx"}}},
    {"PropertiesEscapedSeparatorsInKey",
     "properties",
     "Config.a\\=b=1\nmy\\ key = 2\na\\:b:3\n\\#not-comment=4\n",
     {{"Config.a=b", "1"}, {"my key", "2"}, {"a:b", "3"}, {"#not-comment", "4"}}},
    {"PropertiesLineEndings",
     "properties",
     "a=1\r\nb=2\rc=3\n",
     {{"a", "1"}, {"b", "2"}, {"c", "3"}}},

    // HCL.
    {"HclComments",
     "hcl",
     "# hash\n// slashes\n/* a block\n   over lines */ Config {\n  port = 1 # after\n"
     "  host = \"h\" // after\n  /* before */ dblocation = \"d\" /* after */\n}\n",
     {{"Config.port", "1"}, {"Config.host", "h"}, {"Config.dblocation", "d"}}},
    {"HclHeredoc",
     "hcl",
     "Config {\n  motd = <<EOF\nhello\n  world\nEOF\n  port = 1\n}\n",
     {{"Config.motd", "hello\n  world\n"}, {"Config.port", "1"}}},
    {"HclIndentedHeredoc",
     "hcl",
     "Config {\n  motd = <<-EOT\n    hello\n\n      world\n    EOT\n}\n",
     {{"Config.motd", "hello\n\n  world\n"}}},
    {"HclNestedBlocks",
     "hcl",
     "Config {\n  tls {\n    cert = \"c.pem\"\n  }\n  port = 1\n}\n",
     {{"Config.tls.cert", "c.pem"}, {"Config.port", "1"}, {"Config.tls", ""}}},
    {"HclLabelledBlocks",
     "hcl",
     "Config \"tls\" {\n  cert = \"c.pem\"\n}\nConfig \"db\" \"main\" {\n  path = \"p\"\n}\n",
     {{"Config.tls.cert", "c.pem"}, {"Config.db.main.path", "p"}}},
    {"HclObjects",
     "hcl",
     "Config = { port: 1, host = \"h\", }\n",
     {{"Config.port", "1"}, {"Config.host", "h"}}},
    {"HclObjectOverLines",
     "tfvars",
     "Config = {\n  port = 1,\n  inner = {\n    a = 2\n  }\n}\n",
     {{"Config.port", "1"}, {"Config.inner.a", "2"}}},
    {"HclQuotedKeys", "hcl", "\"Config\" = { \"port\" = 1 }\n", {{"Config.port", "1"}}},
    {"HclIdentifierCharacters",
     "hcl",
     "Config {\n  db-location = \"x\"\n  a_b.c = 2\n}\n",
     {{"Config.db-location", "x"}, {"Config.a_b.c", "2"}}},
    {"HclStringEscapes",
     "hcl",
     "k = \"a\\tb\\\"c\\\\d\\u00e9\\U0001F600\\n\"\n",
     {{"k", "a\tb\"c\\d\xc3\xa9\xf0\x9f\x98\x80\n"}}},
    {"HclLists",
     "hcl",
     "Config {\n  list = [\n    1,\n    \"two\",\n    [3],\n  ]\n  port = 2\n}\n",
     {{"Config.list", ""}, {"Config.port", "2"}}},
    {"HclBlankAndCrLf", "hcl", "\r\n\r\nConfig {\r\n  port = 1\r\n}\r\n", {{"Config.port", "1"}}},

    // dotenv.
    {"DotenvExportAndBlanks",
     "dotenv",
     "# comment\n\nexport Config.port=1\n  Config.host = h \nexport\tConfig.x=2\n",
     {{"Config.port", "1"}, {"Config.host", "h"}, {"Config.x", "2"}}},
    {"DotenvInlineComments",
     "dotenv",
     "a=value # comment\nb=val#ue\nc= #only a comment\nd=#x\n",
     {{"a", "value"}, {"b", "val#ue"}, {"c", ""}, {"d", "#x"}}},
    {"DotenvSingleQuotesAreLiteral",
     "dotenv",
     "a='x\\ny # z'\nb='  padded  ' # comment\n",
     {{"a", "x\\ny # z"}, {"b", "  padded  "}}},
    {"DotenvDoubleQuoteEscapes",
     "dotenv",
     "a=\"n\\nt\\t\\\"q\\\"\\\\\"\nb=\"C:\\dir\"\n",
     {{"a", "n\nt\t\"q\"\\"}, {"b", "C:\\dir"}}},
    {"DotenvMultiLineValue",
     "dotenv",
     "a=\"line one\n  line two\"\nb=2\n",
     {{"a", "line one\n  line two"}, {"b", "2"}}},
    {"DotenvEmptyAndKeyNamedExport",
     "dotenv",
     "a=\nexport=1\nb=''\n",
     {{"a", ""}, {"export", "1"}, {"b", ""}}},
    {"DotenvNoExpansion", "dotenv", "HOME_DIR=${HOME}/x\n", {{"HOME_DIR", "${HOME}/x"}}},
    {"DotenvCrLf", "env", "a=1\r\nb=\"2\"\r\n", {{"a", "1"}, {"b", "2"}}},

    // INI.
    {"IniCommentsAndTopLevelKeys",
     "ini",
     "; comment\n# comment\nport = 1\nConfig.host = flat\n[Config]\nhost: h\n",
     {{"port", "1"}, {"Config.host", "flat"}, {"Config.port", ""}}},
    {"IniValues",
     "ini",
     "[Config]\n  port   =   8080   \nurl = a=b:c\nquoted = \" padded \"\nhalf = \"x\nsemi = a ; "
     "b\n",
     {{"Config.port", "8080"},
      {"Config.url", "a=b:c"},
      {"Config.quoted", " padded "},
      {"Config.half", "\"x"},
      {"Config.semi", "a ; b"}}},
    {"IniDottedSection",
     "ini",
     "[Config.tls]\ncert = c.pem\n[ spaced ]\nk = v\n",
     {{"Config.tls.cert", "c.pem"}, {"spaced.k", "v"}}},
    {"IniCrLf", "ini", "[Config]\r\nport = 1\r\n", {{"Config.port", "1"}}},
};

void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.name;
}

class FormatRules : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatRules, ReadAsWritten) {
  const FormatCase& c = GetParam();
  TempDir dir;
  auto config = readText(dir, c.ext, c.text);
  ASSERT_TRUE(config.has_value()) << config.error();
  for (const Expect& e : c.expect) EXPECT_EQ(config->get(e.key), e.value) << "key " << e.key;
}

INSTANTIATE_TEST_SUITE_P(Config, FormatRules, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  const char* ext;
  const char* text;
  const char* error;  // after "While parsing config: "
};

const ErrorCase kErrors[] = {
    // JSON: a member without a value.
    {"JsonMissingValue", "json", "{\n  \"Config\": {\n    \"port\": \n}\n",
     "parse error at line 4, column 1: syntax error while parsing value - unexpected '}'; "
     "expected '[', '{', or a literal"},
    // JSON: cut short.
    {"JsonTruncated", "json", "{\"Config\": {\"port\": ",
     "parse error at line 1, column 21: syntax error while parsing value - unexpected end of "
     "input; expected '[', '{', or a literal"},
    // TOML: an unclosed table header.
    {"TomlUnclosedHeader", "toml", "[Config\nport = 1\n",
     "line 1, column 8: Error while parsing table header: expected ']', saw '\\n'"},
    // TOML refuses the same key twice.
    {"TomlDuplicateKey", "toml", "[Config]\nport = 1\nport = 2\n",
     "line 3, column 8: Error while parsing key-value pair: cannot redefine existing integer "
     "'port'"},
    // YAML: an unclosed flow sequence.
    {"YamlUnclosedList", "yaml", "Config:\n  port: [1,\n",
     "line 3, column 1: did not find expected node content, while parsing a flow node at line 3, "
     "column 1"},
    // YAML: a key indented less than its siblings.
    {"YamlBadIndent", "yml", "Config:\n  port: 1\n host: x\n",
     "line 3, column 2: did not find expected key, while parsing a block mapping at line 1, "
     "column 1"},
    // Properties: \u needs four hex digits.
    {"PropertiesBadUnicode", "properties", "a=1\nb=\\u12G4\n", "line 2: malformed \\uXXXX escape"},
    // Properties: the bad escape is on the continuation line.
    {"PropertiesBadUnicodeContinued", "props", "a=1\nb=x\\\n  \\u12\n",
     "line 3: malformed \\uXXXX escape"},
    // Properties: a bad escape in the key.
    {"PropertiesBadUnicodeInKey", "prop", "\\u=1\n", "line 1: malformed \\uXXXX escape"},
    // HCL: '=' with nothing after it.
    {"HclMissingValue", "hcl", "Config {\n port = \n}\n",
     "line 2: expected a value, found the end of the line"},
    // HCL: a block never closed.
    {"HclUnclosedBlock", "hcl", "Config {\n  port = 1\n",
     "line 3: missing '}' for the block opened on line 1"},
    // HCL: a key without '='.
    {"HclMissingEquals", "hcl", "Config {\n  port 8080\n}\n",
     "line 2: expected '=' or '{' after \"port\", found a number"},
    // HCL: a labelled block needs its body.
    {"HclLabelsWithoutBody", "hcl", "Config \"tls\" = 1\n",
     "line 1: expected '{' after the labels of \"Config\", found '='"},
    // HCL: two values on one line.
    {"HclTwoValues", "hcl", "port = 1 2\n",
     "line 1: expected a new line after the value of \"port\", found a number"},
    // HCL: an expression is not a literal.
    {"HclExpression", "tfvars", "a = 1\nport = var.port\n",
     "line 2: expected a value, found \"var.port\""},
    // HCL: a string broken by the end of the line.
    {"HclUnterminatedString", "hcl", "a = 1\nhost = \"h\n", "line 2: unterminated string"},
    // HCL: an unknown escape.
    {"HclBadEscape", "hcl", "host = \"a\\qb\"\n", "line 1: invalid escape \\q in string"},
    // HCL: a short \u escape.
    {"HclBadUnicode", "hcl", "host = \"\\u12\"\n", "line 1: malformed \\u escape in string"},
    // HCL: a heredoc never closed.
    {"HclUnterminatedHeredoc", "hcl", "a = 1\nmotd = <<EOF\nhello\n",
     "line 2: unterminated heredoc, expected \"EOF\""},
    // HCL: text after the heredoc marker.
    {"HclHeredocMarkerLine", "hcl", "motd = <<EOF hello\nEOF\n",
     "line 1: expected a new line after the heredoc marker"},
    // HCL: a block comment never closed.
    {"HclUnterminatedComment", "hcl", "a = 1\n/* open\n\n", "line 2: unterminated /* comment"},
    // HCL: a stray closing brace.
    {"HclStrayBrace", "hcl", "a = 1\n}\n", "line 2: unexpected '}'"},
    // HCL: a list never closed.
    {"HclUnclosedList", "hcl", "a = [1,\n2\n", "line 3: missing ']' for the list opened on line 1"},
    // HCL: list elements need commas.
    {"HclListWithoutCommas", "hcl", "a = [1 2]\n",
     "line 1: expected ',' or ']' in the list, found a number"},
    // HCL: a malformed number.
    {"HclBadNumber", "hcl", "a = 1.\n", "line 1: malformed number \"1.\""},
    // HCL: a character that starts nothing.
    {"HclBadCharacter", "hcl", "a = 1\n@b = 2\n", "line 2: unexpected character '@'"},
    // dotenv: a line that is not KEY=value.
    {"DotenvNoEquals", "dotenv", "Config.port=1\nthis line has no equals\n",
     "line 2: expected '=' after key"},
    // dotenv: '=' with no key before it.
    {"DotenvNoKey", "env", "# c\n=1\n", "line 2: missing key before '='"},
    // dotenv: a key with white space in it.
    {"DotenvBlankInKey", "env", "my key=1\n", "line 1: white space in key \"my key\""},
    // dotenv: a quote never closed names the line where it opened.
    {"DotenvUnterminatedQuote", "dotenv", "a=1\nb=\"open\nc=2\n",
     "line 2: unterminated quoted value"},
    // dotenv: text after the closing quote.
    {"DotenvTextAfterQuote", "dotenv", "a='x' y\n",
     "line 1: unexpected text after the closing quote"},
    // INI: a section header never closed.
    {"IniUnclosedSection", "ini", "[Config\nport = 1\n", "line 1: unclosed section header"},
    // INI: a line without '=' or ':'.
    {"IniNoSeparator", "ini", "[Config]\n; c\nport\n", "line 3: expected '=' or ':' after key"},
    // INI: an empty section name.
    {"IniEmptySection", "ini", "a = 1\n[ ]\n", "line 2: empty section name"},
    // INI: a value without a key.
    {"IniNoKey", "ini", "[Config]\n= 1\n", "line 2: missing key before separator"},
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class ParseError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseError, NamesTheLine) {
  const ErrorCase& c = GetParam();
  TempDir dir;
  auto config = readText(dir, c.ext, c.text);
  ASSERT_FALSE(config.has_value()) << config->path();
  EXPECT_EQ(config.error(), std::string("While parsing config: ") + c.error);
}

INSTANTIATE_TEST_SUITE_P(Config, ParseError, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace config::testing
