// Reading keys: letter case, flat dotted keys, value texts, duplicates, the environment.
#include <stdlib.h>

#include "support.h"

namespace config::testing {
namespace {

// Checks the configuration reader from tables: a row's text is written to a fresh temporary
// directory as config.<ext>, read back through readText, and each listed key is compared with its
// expected text. A row must be read successfully before its keys are looked up. The plain lookups
// and the empty files run with a fake environment that holds no variables, so their answers come
// from the file alone, while the environment rows pass their own map. The last test alone passes
// processEnvironment(), so it sets and clears real process variables around its read.
struct LookupCase {
  const char* name;
  // readText appends this to "config.", so the row chooses its format through the file name alone.
  const char* ext;
  // As a C string this ends at the first NUL byte, so a row here cannot hold a text with a NUL
  // inside it.
  const char* text;
  // All entries are asked of one and the same Config, which lets a row list several spellings of a
  // key: JsonUpperSection expects "k" for three of them.
  std::vector<Expect> expect;
};

// Expected values are texts whatever the type in the file, so numbers appear in the form the
// reader gives them: 1e3 is "1000", 1e21 is "1e+21" and 0x1F is "31". An expected "" does not tell
// a missing key from a null, a list, a table or an empty text. Repeats differ by format: a second
// JSON object or HCL attribute replaces the first, so port 1 is gone once host "h" arrives, while
// a second INI section or HCL block merges, giving port 3 and keeping host "a".
const LookupCase kLookups[] = {
    // Section and key names are matched without regard to letter case.
    {"JsonUpperSection",
     "json",
     R"({"CONFIG": {"SecretKey": "k"}})",
     {{"Config.secretkey", "k"}, {"config.SECRETKEY", "k"}, {"CONFIG.SecretKey", "k"}}},
    {"TomlUpperSection", "toml", "[CONFIG]\nSecretKey = \"k\"\n", {{"Config.secretkey", "k"}}},
    {"YamlUpperSection", "yaml", "CONFIG:\n  SecretKey: k\n", {{"Config.secretkey", "k"}}},
    {"IniUpperSection", "ini", "[CONFIG]\nSecretKey = k\n", {{"Config.secretkey", "k"}}},
    {"HclUpperSection", "hcl", "CONFIG {\n  SecretKey = \"k\"\n}\n", {{"Config.secretkey", "k"}}},
    {"PropertiesMixedCase", "properties", "CONFIG.SecretKey=k\n", {{"Config.secretkey", "k"}}},
    {"DotenvMixedCase", "env", "config.SECRETKEY=k\n", {{"Config.secretKey", "k"}}},

    // A flat entry named by the whole dotted key comes before the section's member, wherever
    // it stands in the file.
    {"JsonFlatBeforeSection",
     "json",
     R"({"Config": {"port": 2}, "config.port": 1})",
     {{"Config.port", "1"}}},
    {"YamlFlatBeforeSection",
     "yaml",
     "Config:\n  port: 2\nConfig.Port: 1\n",
     {{"Config.port", "1"}}},
    {"TomlFlatBeforeSection",
     "toml",
     "\"config.port\" = 1\n[Config]\nport = 2\n",
     {{"Config.port", "1"}}},
    {"IniFlatBeforeSection",
     "ini",
     "Config.port = 1\n[Config]\nport = 2\n",
     {{"Config.port", "1"}}},
    {"HclFlatBeforeSection",
     "hcl",
     "Config {\n  port = 2\n}\n\"Config.port\" = 1\n",
     {{"Config.port", "1"}}},
    // A member that is itself a flat dotted key inside the section.
    {"FlatInsideTheSection",
     "json",
     R"({"Config": {"tls.cert": "c.pem"}})",
     {{"Config.tls.cert", "c.pem"}}},
    {"NestedTables", "toml", "[Config.tls]\ncert = \"c.pem\"\n", {{"Config.tls.cert", "c.pem"}}},
    // A flat entry that is a text has no members; the section is still consulted.
    {"TextDoesNotShadowTheSection",
     "json",
     R"({"config.tls": "x", "config": {"tls": {"a": 1}}})",
     {{"Config.tls.a", "1"}, {"Config.tls", "x"}}},
    {"TextHasNoMembers",
     "json",
     R"({"Config": "text"})",
     {{"Config.port", ""}, {"Config", "text"}}},

    // Value texts.
    {"JsonValues",
     "json",
     R"({"Config": {"int": 8080, "neg": -7, "big": 18446744073709551615, "half": 1.5,)"
     R"( "thousand": 1e3, "tenth": 0.1, "huge": 1e21, "tiny": 1e-7, "zero": 0.0,)"
     R"( "yes": true, "no": false, "nothing": null, "list": [1, {"a": 2}], "table": {"a": 1},)"
     R"( "empty": "", "text": "a \"quoted\" \u00e9"}})",
     {{"Config.int", "8080"},
      {"Config.neg", "-7"},
      {"Config.big", "18446744073709551615"},
      {"Config.half", "1.5"},
      {"Config.thousand", "1000"},
      {"Config.tenth", "0.1"},
      {"Config.huge", "1e+21"},
      {"Config.tiny", "1e-07"},
      {"Config.zero", "0"},
      {"Config.yes", "true"},
      {"Config.no", "false"},
      {"Config.nothing", ""},
      {"Config.list", ""},
      {"Config.table", ""},
      {"Config.table.a", "1"},
      {"Config.empty", ""},
      {"Config.text", "a \"quoted\" \xc3\xa9"},
      {"Config", ""}}},
    {"TomlValues",
     "toml",
     "[Config]\nint = 1_000\nhex = 0x1F\nhalf = 1.5\ntenth = 0.1\nexp = 2e3\nnan = nan\n"
     "inf = -inf\nyes = true\nlist = [1, 2]\ntables = [{a = 1}]\nstamp = 1979-05-27T07:32:00Z\n"
     "day = 1979-05-27\nclock = 07:32:00\nliteral = 'C:\\dir'\n",
     {{"Config.int", "1000"},
      {"Config.hex", "31"},
      {"Config.half", "1.5"},
      {"Config.tenth", "0.1"},
      {"Config.exp", "2000"},
      {"Config.nan", "nan"},
      {"Config.inf", "-inf"},
      {"Config.yes", "true"},
      {"Config.list", ""},
      {"Config.tables", ""},
      {"Config.stamp", "1979-05-27T07:32:00Z"},
      {"Config.day", "1979-05-27"},
      {"Config.clock", "07:32:00"},
      {"Config.literal", "C:\\dir"}}},
    // Plain YAML scalars are read by the core schema; quoted ones stay text.
    {"YamlValues",
     "yaml",
     "base: &port 8080\nConfig:\n  port: *port\n  hex: 0x1F\n  half: 1.50\n  yes: true\n"
     "  tilde: ~\n  nothing: null\n  quoted: 'null'\n  list: [1, 2]\n  map: {a: 1}\n"
     "  folded: >\n    two\n    lines\n",
     {{"Config.port", "8080"},
      {"Config.hex", "31"},
      {"Config.half", "1.5"},
      {"Config.yes", "true"},
      {"Config.tilde", ""},
      {"Config.nothing", ""},
      {"Config.quoted", "null"},
      {"Config.list", ""},
      {"Config.map", ""},
      {"Config.folded", "two lines\n"}}},
    {"HclValues",
     "hcl",
     "Config {\n  int = 8080\n  neg = -3\n  half = 1.5\n  exp = 1e3\n  yes = true\n"
     "  nothing = null\n  list = [1, 2]\n  object = { a = 1 }\n}\n",
     {{"Config.int", "8080"},
      {"Config.neg", "-3"},
      {"Config.half", "1.5"},
      {"Config.exp", "1000"},
      {"Config.yes", "true"},
      {"Config.nothing", ""},
      {"Config.list", ""},
      {"Config.object", ""},
      {"Config.object.a", "1"}}},

    // Missing keys and sections read as the empty text.
    {"Missing",
     "json",
     R"({"Config": {"port": 1}})",
     {{"Config.host", ""}, {"Other.port", ""}, {"port", ""}, {"", ""}, {"Config.port.x", ""}}},
    // A top level that is not a table holds no keys.
    {"JsonTopLevelArray", "json", "[1, 2]", {{"Config.port", ""}}},
    {"JsonTopLevelText", "json", "\"text\"", {{"Config.port", ""}}},
    {"YamlTopLevelList", "yaml", "- a\n- b\n", {{"Config.port", ""}}},
    {"YamlTopLevelText", "yaml", "just text\n", {{"Config.port", ""}}},
    {"JsonOnlyBlanks", "json", " \n\t\n", {{"Config.port", ""}}},
    {"YamlOnlyAComment", "yaml", "# nothing\n", {{"Config.port", ""}}},

    // Duplicates: the later one wins.
    {"JsonDuplicateWithOtherCase",
     "json",
     R"({"Config": {"port": 1, "PORT": 2}})",
     {{"Config.port", "2"}}},
    {"JsonDuplicateObjectReplaces",
     "json",
     R"({"Config": {"port": 1}, "config": {"host": "h"}})",
     {{"Config.port", ""}, {"Config.host", "h"}}},
    {"TomlDuplicateWithOtherCase",
     "toml",
     "[Config]\nport = 1\nPort = 2\n",
     {{"Config.port", "2"}}},
    {"PropertiesDuplicate", "properties", "Config.port=1\nconfig.port=2\n", {{"Config.port", "2"}}},
    {"DotenvDuplicate", "dotenv", "Config.port=1\nCONFIG.PORT=2\n", {{"Config.port", "2"}}},
    {"IniRepeatedSectionMerges",
     "ini",
     "[Config]\nport = 1\nhost = a\n[Other]\nx = y\n[config]\nport = 3\n",
     {{"Config.port", "3"}, {"Config.host", "a"}, {"Other.x", "y"}}},
    {"HclRepeatedBlockMerges",
     "hcl",
     "Config {\n  port = 1\n  host = \"a\"\n}\nconfig {\n  port = 3\n}\n",
     {{"Config.port", "3"}, {"Config.host", "a"}}},
    {"HclRepeatedAttributeReplaces",
     "hcl",
     "Config = { port = 1 }\nConfig = { host = \"h\" }\n",
     {{"Config.port", ""}, {"Config.host", "h"}}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LookupCase. Without it a failure would show the row as raw bytes.
void PrintTo(const LookupCase& c, std::ostream* out) {
  *out << c.name;
}

// Holds no state of its own; it only ties the suite to its parameter type, which GetParam then
// returns.
class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, ReadsTheTexts) {
  const LookupCase& c = GetParam();
  // Declared before config, so it is destroyed after it and the directory exists for as long as
  // the Config does.
  TempDir dir;
  // The environment argument is left at its default, an empty fake, so a CONFIG variable in the
  // shell that runs the tests cannot change a result.
  auto config = readText(dir, c.ext, c.text);
  // This has to be fatal, because using -> on an expected that holds an error is undefined. The
  // error is streamed only when the assertion fails, which is when there is one.
  ASSERT_TRUE(config.has_value()) << config.error();
  // EXPECT rather than ASSERT lets the remaining keys of the row be checked after a mismatch. The
  // key is added to the message because the compared values do not identify it.
  for (const Expect& e : c.expect) EXPECT_EQ(config->get(e.key), e.value) << "key " << e.key;
}

// The row's name becomes the end of the test name, as in Config/Lookup.ReadsTheTexts/NestedTables.
// GoogleTest therefore needs it to be unique in the table and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Config, Lookup, ::testing::ValuesIn(kLookups),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty file is valid in every format and holds no keys.
class EmptyFile : public ::testing::TestWithParam<const char*> {};

TEST_P(EmptyFile, HoldsNoKeys) {
  TempDir dir;
  // Writing an empty text still creates the file, so this exercises a file of zero bytes and not a
  // missing one, which would be a failure.
  auto config = readText(dir, GetParam(), "");
  // Zero bytes are not a valid JSON document by that format's own grammar, yet the reader has to
  // accept them like the rest.
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->get("Config.port"), "");
}

// There is no name generator here, so tests are numbered by position: /0 is json and /11 is ini.
// Inserting an extension shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(Config, EmptyFile,
                         ::testing::Values("json", "toml", "yaml", "yml", "properties", "props",
                                           "prop", "hcl", "tfvars", "dotenv", "env", "ini"));

struct EnvCase {
  const char* name;
  // Keys are compared exactly, which is what lets a row prove that "config.port" is not consulted
  // while "CONFIG.PORT" is.
  std::map<std::string, std::string> env;
  const char* ext;
  const char* text;
  std::vector<Expect> expect;
};

// Its values differ from those the rows put in the environment, so an answer shows its source:
// port 8080 is the file's, 9090 a variable's.
constexpr const char* kJson = R"({"Config": {"port": 8080, "host": "file-host"}})";

// The key's own variable is tried first, then its leading parts, then the file. In
// KeyVariableBeatsConfig, Config.port finds CONFIG.PORT and gives "9090"; Config.host has no
// variable of its own, but CONFIG is "x", so the file's "file-host" is hidden and the answer is
// "".
const EnvCase kEnvironments[] = {
    {"FileAlone", {}, "json", kJson, {{"Config.port", "8080"}, {"Config.host", "file-host"}}},
    {"NonEmptyWins",
     {{"CONFIG.PORT", "9090"}},
     "json",
     kJson,
     {{"Config.port", "9090"}, {"config.PORT", "9090"}, {"Config.host", "file-host"}}},
    // Set to the empty text counts as unset.
    {"EmptyIsUnset", {{"CONFIG.PORT", ""}}, "json", kJson, {{"Config.port", "8080"}}},
    // Names are exact: only the upper-case form is consulted.
    {"LowerCaseIgnored",
     {{"config.port", "9090"}, {"Config.Port", "9091"}},
     "json",
     kJson,
     {{"Config.port", "8080"}}},
    // No translation of dots and no prefix.
    {"UnderscoreIgnored",
     {{"CONFIG_PORT", "9090"}, {"QUILLON_CONFIG.PORT", "9091"}},
     "json",
     kJson,
     {{"Config.port", "8080"}}},
    {"KeyOnlyInEnvironment",
     {{"CONFIG.DBLOCATION", "/db"}},
     "json",
     kJson,
     {{"Config.dblocation", "/db"}}},
    {"BlankTextIsNotEmpty", {{"CONFIG.HOST", " "}}, "json", kJson, {{"Config.host", " "}}},
    // A non-empty CONFIG stands for the whole section and hides the file's.
    {"ConfigHidesTheSection",
     {{"CONFIG", "x"}},
     "json",
     kJson,
     {{"Config.port", ""}, {"Config.host", ""}, {"Config", "x"}}},
    {"ConfigHidesFlatKeys",
     {{"CONFIG", "x"}},
     "properties",
     "Config.port=1\n",
     {{"Config.port", ""}}},
    {"EmptyConfigHidesNothing", {{"CONFIG", ""}}, "json", kJson, {{"Config.port", "8080"}}},
    {"KeyVariableBeatsConfig",
     {{"CONFIG", "x"}, {"CONFIG.PORT", "9090"}},
     "json",
     kJson,
     {{"Config.port", "9090"}, {"Config.host", ""}}},
    // A leading part at any depth hides what lies under it.
    {"DeeperPrefixHides",
     {{"CONFIG.TLS", "x"}},
     "toml",
     "[Config.tls]\ncert = \"c\"\n",
     {{"Config.tls.cert", ""}}},
};

void PrintTo(const EnvCase& c, std::ostream* out) {
  *out << c.name;
}

// A separate fixture is needed because a parameterised suite has a single parameter type.
class FromEnvironment : public ::testing::TestWithParam<EnvCase> {};

TEST_P(FromEnvironment, ComesFirst) {
  const EnvCase& c = GetParam();
  TempDir dir;
  // fakeEnv takes its map by value, so the reader works on a copy and the row stays unchanged.
  auto config = readText(dir, c.ext, c.text, fakeEnv(c.env));
  ASSERT_TRUE(config.has_value()) << config.error();
  for (const Expect& e : c.expect) EXPECT_EQ(config->get(e.key), e.value) << "key " << e.key;
}

INSTANTIATE_TEST_SUITE_P(Config, FromEnvironment, ::testing::ValuesIn(kEnvironments),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessEnvironment, ReadsTheRealVariables) {
  TempDir dir;
  // The name is the upper-case form of the key QuillonTest.set, dot included; setenv accepts a dot
  // although shells do not allow one in an assignment. The last argument, 1, overwrites a value
  // inherited from outside.
  ASSERT_EQ(::setenv("QUILLONTEST.SET", "from-env", 1), 0);
  ::unsetenv("QUILLONTEST.UNSET");
  auto config = readText(dir, "ini", "[QuillonTest]\nset = a\nunset = b\n", processEnvironment());
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->get("QuillonTest.set"), "from-env");
  // The variable was removed before the read, so an inherited value cannot answer in place of the
  // file's "b".
  EXPECT_EQ(config->get("QuillonTest.unset"), "b");
  ::unsetenv("QUILLONTEST.SET");
}

}  // namespace
}  // namespace config::testing
