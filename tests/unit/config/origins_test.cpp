// Where a value was set: the file and line for every format, or the environment variable; and
// the line of a key that no setting reads.
#include "config/values.h"
#include "support.h"

namespace config::testing {
namespace {

struct FormatCase {
  const char* ext;
  const char* text;  // Config.port = 70000 and a misspelt Config.dblocaton, on lines 3 and 4
};

const FormatCase kFormats[] = {
    {"json", "{\n  \"Config\": {\n    \"port\": 70000,\n    \"dblocaton\": \"x.db\"\n  }\n}\n"},
    {"toml", "# settings\n[Config]\nport = 70000\ndblocaton = \"x.db\"\n"},
    {"yaml", "# settings\nConfig:\n  port: 70000\n  dblocaton: x.db\n"},
    {"properties", "# settings\n\nConfig.port = 70000\nConfig.dblocaton = x.db\n"},
    {"hcl", "# settings\nConfig {\n  port = 70000\n  dblocaton = \"x.db\"\n}\n"},
    {"env", "# settings\nexport OTHER=1\nConfig.port=70000\nConfig.dblocaton=x.db\n"},
    {"ini", "; settings\n[Config]\nport = 70000\ndblocaton = x.db\n"},
};

// GoogleTest finds this by argument type and prints the extension for a failing case instead of
// the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.ext;
}

class OriginInEveryFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OriginInEveryFormat, AValueErrorNamesTheFileAndLine) {
  TempDir dir;
  auto config = readText(dir, GetParam().ext, GetParam().text);
  // ASSERT ends the test here on a failed read, so the dereferences below never touch an absent
  // config.
  ASSERT_TRUE(config.has_value()) << config.error();
  const std::string path = dir.file(std::string("config.") + GetParam().ext);
  EXPECT_EQ(config->origin("Config.port"), path + " line 3");
  // 70000 is a whole number but above 65535, so the range check refuses it and the message has to
  // carry the origin.
  EXPECT_EQ(readWholeNumber(*config, "Config.port", 0, 1, 65535).error(),
            "Config.port = \"70000\" (" + path + " line 3): not a whole number from 1 to 65535");
}

TEST_P(OriginInEveryFormat, AnUnknownKeyNamesItsLine) {
  TempDir dir;
  auto config = readText(dir, GetParam().ext, GetParam().text);
  ASSERT_TRUE(config.has_value()) << config.error();
  // Both reads come before checkSettings: port is then not reported, and dblocation, though absent
  // from the file, can be suggested for the misspelt key.
  config->get("Config.port");
  config->get("Config.dblocation");
  const std::string path = dir.file(std::string("config.") + GetParam().ext);
  // The list holds exactly one entry, so the env text's unread OTHER, which lies outside Config,
  // must not be reported.
  EXPECT_EQ(config->checkSettings({}),
            std::vector<std::string>{path + " line 4: Config.dblocaton: unknown setting; did you "
                                            "mean Config.dblocation?"});
}

// The extension becomes the test name suffix, so each must be unique and made only of characters
// GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(Config, OriginInEveryFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.ext); });

TEST(Origin, TheEnvironmentVariableWhenItSetsTheValue) {
  TempDir dir;
  // The file's 8080 would pass. The refusal of "80a" shows that the variable's value replaced it,
  // so its name is given instead of a file line.
  auto config = readText(dir, "toml", "[Config]\nport = 8080\n", fakeEnv({{"CONFIG.PORT", "80a"}}));
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(readWholeNumber(*config, "Config.port", 0, 1, 65535).error(),
            "Config.port = \"80a\" (environment variable CONFIG.PORT): not a whole number from 1 "
            "to 65535");
}

TEST(Origin, WhatHidesOrLeavesAKey) {
  TempDir dir;
  const std::string text = "{\"Config\": {\"port\": 8080}, \"Other\": {\"a\": [1]}}";
  // A variable for the parent key hides everything beneath it, so Config.port is traced to CONFIG
  // even though the file sets it.
  auto hidden = readText(dir, "json", text, fakeEnv({{"CONFIG", "x"}}));
  ASSERT_TRUE(hidden.has_value()) << hidden.error();
  EXPECT_EQ(hidden->origin("Config.port"), "environment variable CONFIG");

  auto config = readText(dir, "json", text);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->origin("Config.host"), "");                               // set nowhere
  EXPECT_EQ(config->origin("Other.a"), dir.file("config.json") + " line 1");  // a list
}

TEST(Origin, AValueBelowItsKeyIsNamedByItsOwnLine) {
  TempDir dir;
  auto config = readText(dir, "yaml", "Config:\n  port:\n    8080\n  tls:\n    cert: c\n");
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->origin("Config.port"), dir.file("config.yaml") + " line 3");
  EXPECT_EQ(config->origin("Config.tls"), dir.file("config.yaml") + " line 4");  // its key's
}

TEST(Origin, AJsonNumberIsNamedByItsOwnLine) {
  // The JSON parser reads one character past a number before it hands the number over.
  TempDir dir;
  // The character after 70000 is a newline, so a line count taken when the number is handed over
  // would already say 3 instead of 2.
  auto config = readText(dir, "json", "{\"Config\": {\"port\":\n70000\n\n}\n}");
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->origin("Config.port"), dir.file("config.json") + " line 2");
}

TEST(Origin, AListWhereATextIsExpectedNamesItsLine) {
  TempDir dir;
  auto config = readText(dir, "toml", "[Config]\nport = 1\nreservednames = [\"ops\"]\n");
  ASSERT_TRUE(config.has_value()) << config.error();
  config->get("Config.port");
  // Asking for the list's key makes it a known setting, so the complaint is about its kind and not
  // about an unknown name.
  config->get("Config.reservednames");
  EXPECT_EQ(config->checkSettings({}),
            std::vector<std::string>{dir.file("config.toml") +
                                     " line 3: Config.reservednames: a list or table where a "
                                     "text is expected (write a list as one comma-separated "
                                     "text)"});
}

}  // namespace
}  // namespace config::testing
