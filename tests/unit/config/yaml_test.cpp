// YAML as people write it: the forms, the core schema for plain scalars, anchors and merge
// keys, and the files that must be refused.
#include "support.h"

namespace config::testing {
namespace {

struct YamlCase {
  const char* name;
  std::string text;
  std::vector<Expect> expect;
};

const YamlCase kYamlCases[] = {
    // Numbers and truth values read as their value.
    {"HexPort", "Config:\n  port: 0x5DC1\n", {{"Config.port", "24001"}}},
    {"SignedPort", "Config:\n  port: +24023\n", {{"Config.port", "24023"}}},
    {"TruthValues",
     "Config:\n  a: False\n  b: TRUE\n  c: true\n  d: FALSE\n",
     {{"Config.a", "false"}, {"Config.b", "true"}, {"Config.c", "true"}, {"Config.d", "false"}}},
    {"Integers",
     "Config:\n  oct: 0o17\n  neg: -0x10\n  zeros: 007\n  minus: -12\n  zero: -0\n"
     "  min: -9223372036854775808\n  max: 18446744073709551615\n",
     {{"Config.oct", "15"},
      {"Config.neg", "-16"},
      {"Config.zeros", "7"},
      {"Config.minus", "-12"},
      {"Config.zero", "0"},
      {"Config.min", "-9223372036854775808"},
      {"Config.max", "18446744073709551615"}}},
    {"Floats",
     "Config:\n  a: 1.50\n  b: 1e3\n  c: .5\n  d: -2.5E-1\n  e: .inf\n  f: -.Inf\n  g: .NaN\n"
     "  h: 3.\n",
     {{"Config.a", "1.5"},
      {"Config.b", "1000"},
      {"Config.c", "0.5"},
      {"Config.d", "-0.25"},
      {"Config.e", "inf"},
      {"Config.f", "-inf"},
      {"Config.g", "nan"},
      {"Config.h", "3"}}},
    // Beyond the core schema, plain scalars are text: YAML 1.1's yes/on, underscores,
    // sexagesimals, a hex number too large for 64 bits.
    {"OtherPlainScalarsAreText",
     "Config:\n  a: yes\n  b: on\n  c: 1_000\n  d: 12:30\n  e: 0x1FFFFFFFFFFFFFFFF\n  f: 0xZ\n"
     "  g: 1.2.3\n  h: -x\n",
     {{"Config.a", "yes"},
      {"Config.b", "on"},
      {"Config.c", "1_000"},
      {"Config.d", "12:30"},
      {"Config.e", "0x1FFFFFFFFFFFFFFFF"},
      {"Config.f", "0xZ"},
      {"Config.g", "1.2.3"},
      {"Config.h", "-x"}}},
    {"Nulls",
     "Config:\n  a:\n  b: ~\n  c: null\n  d: NULL\n  e: Null\n",
     {{"Config.a", ""}, {"Config.b", ""}, {"Config.c", ""}, {"Config.d", ""}, {"Config.e", ""}}},
    // Quoted scalars and !!str are text as written.
    {"QuotedIsText",
     "Config:\n  a: '0x10'\n  b: \"true\"\n  c: !!str 0x10\n  d: ! 12\n  e: 'it''s'\n"
     "  f: \"tab\\there \\u00e9\"\n",
     {{"Config.a", "0x10"},
      {"Config.b", "true"},
      {"Config.c", "0x10"},
      {"Config.d", "12"},
      {"Config.e", "it's"},
      {"Config.f", "tab\there \xc3\xa9"}}},
    // A double-quoted scalar may run over lines when it is closed.
    {"QuotedOverLines", "Config:\n  a: \"one\n    two\"\n  b: 1\n", {{"Config.a", "one two"}}},

    // The forms of a file.
    {"BlockMap",
     "Config:\n  secretkey: s3cr3t\n  port: 24999\n  host: 127.0.0.1\n",
     {{"Config.secretkey", "s3cr3t"}, {"Config.port", "24999"}, {"Config.host", "127.0.0.1"}}},
    {"FlowMap",
     "Config: {port: 1, host: \"h\", 'k': v, url: http://x:80/}\n",
     {{"Config.port", "1"},
      {"Config.host", "h"},
      {"Config.k", "v"},
      {"Config.url", "http://x:80/"}}},
    {"Comments",
     "# top\nConfig: # after the key\n  port: 1 # after the value\n  host: a#b\n  # alone\n",
     {{"Config.port", "1"}, {"Config.host", "a#b"}}},
    {"QuotedKeys",
     "\"Config\":\n  'port': 1\n  \"host\": h\n",
     {{"Config.port", "1"}, {"Config.host", "h"}}},
    {"DocumentMarkers", "%YAML 1.2\n---\nConfig:\n  port: 1\n...\n", {{"Config.port", "1"}}},
    {"MultiLinePlain",
     "Config:\n  motd: one\n    two\n\n    three\n  port: 1\n",
     {{"Config.motd", "one two\nthree"}, {"Config.port", "1"}}},
    {"FoldedAndLiteral",
     "Config:\n  folded: >\n    x\n    y\n\n    z\n  literal: |\n    l1\n    l2\n"
     "  strip: |-\n    s\n  keep: >+\n    k\n\n  port: 1\n",
     {{"Config.folded", "x y\nz\n"},
      {"Config.literal", "l1\nl2\n"},
      {"Config.strip", "s"},
      {"Config.keep", "k\n\n"},
      {"Config.port", "1"}}},
    {"NestedAndLists",
     "Config:\n  tls:\n    cert: c.pem\n  list:\n  - 1\n  - 2\n  flow: [1, {a: b}]\n",
     {{"Config.tls.cert", "c.pem"}, {"Config.tls", ""}, {"Config.list", ""}, {"Config.flow", ""}}},
    {"CrLf", "Config:\r\n  port: 1\r\n  host: h\r\n", {{"Config.port", "1"}, {"Config.host", "h"}}},
    {"ByteOrderMark",
     "\xEF\xBB\xBF"
     "Config:\n  port: 1\n",
     {{"Config.port", "1"}}},
    // A tab may separate a value from its key; only indentation must be spaces.
    {"TabAfterColon", "Config:\n  port:\t1\n", {{"Config.port", "1"}}},
    // Duplicate keys: the later wins, as in the other formats (and across letter case).
    {"DuplicateKeys",
     "Config:\n  port: 1\n  port: 2\n  Host: a\n  host: b\n",
     {{"Config.port", "2"}, {"Config.host", "b"}}},
    // Scalar keys are resolved too; keys that are lists or maps name nothing.
    {"KeysAreScalars",
     "Config:\n  0x10: hex\n  true: yes\n  ? [a, b]\n  : list\n  port: 1\n",
     {{"Config.16", "hex"}, {"Config.true", "yes"}, {"Config.port", "1"}}},
    {"UnicodeText", "Config:\n  host: h\xc3\xa9te\n", {{"Config.host", "h\xc3\xa9te"}}},

    // Anchors and aliases copy the node.
    {"Aliases",
     "base: &port 8080\nhosts: &hosts {a: 1}\nConfig:\n  port: *port\n  hosts: *hosts\n",
     {{"Config.port", "8080"}, {"Config.hosts.a", "1"}}},
    // A later anchor of the same name replaces the earlier one from there on.
    {"AnchorRedefined", "a: &x 1\nb: &x 2\nConfig:\n  port: *x\n", {{"Config.port", "2"}}},
    // Merge keys: the mapping's own keys win, wherever they stand.
    {"MergeKey",
     "defaults: &defaults\n  port: 1\n  host: h\n  dblocation: d\nConfig:\n  port: 2\n"
     "  <<: *defaults\n  dblocation: e\n",
     {{"Config.port", "2"}, {"Config.host", "h"}, {"Config.dblocation", "e"}}},
    // Of a list of mappings, the earlier wins.
    {"MergeList",
     "a: &a {port: 1}\nb: &b {port: 2, host: h}\nConfig:\n  <<: [*a, *b]\n",
     {{"Config.port", "1"}, {"Config.host", "h"}}},
    {"MergeInlineMapping", "Config:\n  <<: {port: 1}\n", {{"Config.port", "1"}}},
    // Merged keys meet the mapping's own in any letter case.
    {"MergeCaseInsensitive",
     "d: &d {Port: 1, host: h}\nConfig:\n  PORT: 2\n  <<: *d\n",
     {{"Config.port", "2"}, {"Config.host", "h"}}},
    // A quoted "<<" is an ordinary key.
    {"QuotedMergeKeyIsAKey", "Config:\n  '<<': x\n", {{"Config.<<", "x"}}},

    // A top level that is not a mapping holds no keys.
    {"TopLevelList", "- a\n- b\n", {{"Config.port", ""}}},
    {"TopLevelText", "just text\n", {{"Config.port", ""}}},
};

void PrintTo(const YamlCase& c, std::ostream* out) {
  *out << c.name;
}

class YamlReads : public ::testing::TestWithParam<YamlCase> {};

TEST_P(YamlReads, AsWritten) {
  const YamlCase& c = GetParam();
  TempDir dir;
  auto config = readText(dir, "yaml", c.text);
  ASSERT_TRUE(config.has_value()) << config.error();
  for (const Expect& e : c.expect) EXPECT_EQ(config->get(e.key), e.value) << "key " << e.key;
}

INSTANTIATE_TEST_SUITE_P(Config, YamlReads, ::testing::ValuesIn(kYamlCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct YamlError {
  const char* name;
  std::string text;
  const char* error;  // after "While parsing config: "
};

std::string aliasBomb() {
  // Each level names the one before nine times: 9^8 nodes from a few hundred bytes.
  std::string text = "l0: &l0 {k0: x, k1: x, k2: x, k3: x, k4: x, k5: x, k6: x, k7: x, k8: x}\n";
  for (int level = 1; level <= 7; ++level) {
    const std::string before = "*l" + std::to_string(level - 1);
    text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " {";
    for (int k = 0; k < 9; ++k) {
      text += (k ? ", k" : "k") + std::to_string(k) + ": " + before;
    }
    text += "}\n";
  }
  return text;
}

// Anchors nested around one wide mapping: each copies it again.
std::string nestedAnchors() {
  std::string inner = "{";
  for (int k = 0; k < 1000; ++k) inner += (k ? ", k" : "k") + std::to_string(k) + ": 1";
  inner += "}";
  std::string open, close;
  for (int level = 0; level < 200; ++level) {
    open += "{k: &a" + std::to_string(level) + " ";
    close += "}";
  }
  return "Config: " + open + inner + close + "\n";
}

const YamlError kYamlErrors[] = {
    // An unclosed quote runs to the end of the file instead of swallowing the next lines.
    {"UnclosedDoubleQuote", "Config:\n  port: 24999\n  secretkey: \"s3cr3t\n  host: 127.0.0.1\n",
     "line 5, column 1: found unexpected end of stream, while scanning a quoted scalar at line 3, "
     "column 14"},
    {"UnclosedSingleQuote", "Config:\n  secretkey: 's3cr3t\n  host: h\n",
     "line 4, column 1: found unexpected end of stream, while scanning a quoted scalar at line 2, "
     "column 14"},
    // Bytes that are not UTF-8: a stray byte, an over-long form, a surrogate, UTF-16.
    {"StrayByte", "Config:\n  host: a\xff\n", "line 2, column 10: invalid leading UTF-8 octet"},
    {"OverlongUtf8", "Config:\n  host: \xc0\xaf\n",
     "line 2, column 9: invalid length of a UTF-8 sequence"},
    {"SurrogateUtf8", "Config:\n  host: \xed\xa0\x80\n",
     "line 2, column 9: invalid Unicode character"},
    {"Utf16",
     std::string("\xff\xfe"
                 "a\0:\0 \0"
                 "1\0\n\0",
                 12),
     "line 1, column 1: invalid leading UTF-8 octet"},
    {"NulByte", std::string("Config:\n  host: a\0b\n", 19),
     "line 2, column 10: control characters are not allowed"},
    {"TabIndentation", "Config:\n\tport: 1\n",
     "line 2, column 1: found character that cannot start any token, while scanning for the next "
     "token at line 2, column 1"},
    {"UnknownAlias", "Config:\n  port: *nope\n", "line 2: unknown anchor \"nope\""},
    {"MergeOfAText", "Config:\n  <<: text\n",
     "line 2: the value of a merge key must be a mapping or a list of mappings"},
    {"MergeListOfTexts", "Config:\n  <<: [a]\n", "line 2: a merge list may hold only mappings"},
    {"TwoDocuments", "Config:\n  port: 1\n---\nConfig:\n  port: 2\n",
     "line 3: more than one document"},
    {"NestedAnchors", nestedAnchors(), "line 1: anchors and aliases copy more than 100000 nodes"},
    {"AliasBomb", aliasBomb(), "line 5: anchors and aliases copy more than 100000 nodes"},
};

void PrintTo(const YamlError& c, std::ostream* out) {
  *out << c.name;
}

class YamlRefuses : public ::testing::TestWithParam<YamlError> {};

TEST_P(YamlRefuses, WithItsLine) {
  const YamlError& c = GetParam();
  TempDir dir;
  auto config = readText(dir, "yml", c.text);
  ASSERT_FALSE(config.has_value()) << config->get("Config.secretkey");
  EXPECT_EQ(config.error(), std::string("While parsing config: ") + c.error);
}

INSTANTIATE_TEST_SUITE_P(Config, YamlRefuses, ::testing::ValuesIn(kYamlErrors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace config::testing
