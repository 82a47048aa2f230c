// Finding the file: the twelve names, their order, what is skipped, and the failure texts.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "support.h"

namespace config::testing {
namespace {

struct FormatCase {
  const char* ext;
  const char* text;
};

// The same four keys in each format's natural form, in the order the names are tried.
const FormatCase kFormats[] = {
    {"json", R"({"Config": {"secretkey": "s3cret", "port": 8080, "host": "mail.example.org",)"
             R"( "dblocation": "/var/lib/quillon/users.db"}})"},
    {"toml",
     "[Config]\nsecretkey = \"s3cret\"\nport = 8080\nhost = \"mail.example.org\"\n"
     "dblocation = \"/var/lib/quillon/users.db\"\n"},
    {"yaml",
     "Config:\n  secretkey: s3cret\n  port: 8080\n  host: mail.example.org\n"
     "  dblocation: /var/lib/quillon/users.db\n"},
    {"yml",
     "config:\n  secretKey: s3cret\n  PORT: 8080\n  host: mail.example.org\n"
     "  dblocation: /var/lib/quillon/users.db\n"},
    {"properties",
     "Config.secretkey=s3cret\nConfig.port=8080\nConfig.host=mail.example.org\n"
     "Config.dblocation=/var/lib/quillon/users.db\n"},
    {"props",
     "# separators of all three kinds\nConfig.secretkey = s3cret\nConfig.port : 8080\n"
     "Config.host mail.example.org\nConfig.dblocation=/var/lib/quillon/users.db\n"},
    {"prop",
     "Config.secretkey=s3cret\nConfig.port=8080\nConfig.host=mail.example.org\n"
     "Config.dblocation=/var/lib/quillon/users.db\n"},
    {"hcl",
     "Config {\n  secretkey = \"s3cret\"\n  port = 8080\n  host = \"mail.example.org\"\n"
     "  dblocation = \"/var/lib/quillon/users.db\"\n}\n"},
    {"tfvars",
     "Config = {\n  secretkey = \"s3cret\"\n  port = 8080\n  host = \"mail.example.org\"\n"
     "  dblocation = \"/var/lib/quillon/users.db\"\n}\n"},
    {"dotenv",
     "Config.secretkey=s3cret\nConfig.port=8080\nConfig.host=mail.example.org\n"
     "Config.dblocation=/var/lib/quillon/users.db\n"},
    {"env",
     "export Config.secretkey='s3cret'\nConfig.port=\"8080\"\nConfig.host = mail.example.org\n"
     "Config.dblocation=/var/lib/quillon/users.db # where the accounts live\n"},
    {"ini",
     "[Config]\nsecretkey = s3cret\nport = 8080\nhost = mail.example.org\n"
     "dblocation = /var/lib/quillon/users.db\n"},
};

void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.ext;
}

class EveryFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EveryFormat, ReadsTheFourKeys) {
  TempDir dir;
  auto config = readText(dir, GetParam().ext, GetParam().text);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->path(), dir.file(std::string("config.") + GetParam().ext));
  EXPECT_EQ(config->get("Config.secretkey"), "s3cret");
  EXPECT_EQ(config->get("Config.port"), "8080");
  EXPECT_EQ(config->get("Config.host"), "mail.example.org");
  EXPECT_EQ(config->get("Config.dblocation"), "/var/lib/quillon/users.db");
}

// Each name wins over every name after it: with files for position i onwards, i is read.
TEST_P(EveryFormat, WinsOverEveryLaterName) {
  TempDir dir;
  bool later = false;
  for (const FormatCase& format : kFormats) {
    later = later || std::string(format.ext) == GetParam().ext;
    if (later) dir.write(std::string("config.") + format.ext, format.text);
  }
  auto config = readConfig(dir.path(), fakeEnv());
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->path(), dir.file(std::string("config.") + GetParam().ext));
  EXPECT_EQ(config->get("Config.port"), "8080");
}

INSTANTIATE_TEST_SUITE_P(Config, EveryFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.ext); });

std::string notFound(const std::string& dir) {
  return "Config File \"config\" Not Found in \"[" + dir + "]\"";
}

struct SearchCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;  // name, text
  std::vector<const char*> dirs;
  std::vector<std::pair<const char*, const char*>> symlinks;  // name, target
  const char* read;  // the file read, or null for "not found"
};

const SearchCase kSearches[] = {
    {"JsonBeforeYaml",
     {{"config.yaml", "Config:\n  port: 2\n"}, {"config.json", R"({"Config": {"port": 1}})"}},
     {},
     {},
     "config.json"},
    {"DirectoryNamedLikeTheFileIsSkipped",
     {{"config.toml", "[config]\nport = 1\n"}},
     {"config.json"},
     {},
     "config.toml"},
    {"SymlinkToADirectoryIsSkipped",
     {{"config.toml", "[config]\nport = 1\n"}},
     {"elsewhere"},
     {{"config.json", "elsewhere"}},
     "config.toml"},
    {"DanglingSymlinkIsSkipped",
     {{"config.ini", "[config]\nport = 1\n"}},
     {},
     {{"config.json", "nowhere"}},
     "config.ini"},
    {"SymlinkToAFileIsRead",
     {{"real.txt", "Config.port=1\n"}},
     {},
     {{"config.env", "real.txt"}},
     "config.env"},
    // A file named plain "config" is never read.
    {"PlainConfigIsNotRead", {{"config", "Config.port=1\n"}}, {}, {}, nullptr},
    {"EmptyDirectory", {}, {}, {}, nullptr},
    {"OnlyADirectory", {}, {"config.json"}, {}, nullptr},
    // Names are exact: neither the extension nor the stem is matched without case.
    {"UpperCaseExtension", {{"config.JSON", "{}"}}, {}, {}, nullptr},
    {"UpperCaseStem", {{"Config.json", "{}"}}, {}, {}, nullptr},
    // Other extensions, however close, are not among the twelve.
    {"UnknownExtensions",
     {{"config.jsn", "{}"}, {"config.cfg", "a=1"}, {"config.txt", ""}},
     {},
     {},
     nullptr},
    // Only the one directory is searched, not those below it.
    {"NotInSubdirectories", {{"sub/config.json", "{}"}}, {"sub"}, {}, nullptr},
};

void PrintTo(const SearchCase& c, std::ostream* out) {
  *out << c.name;
}

class Search : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Search, FindsTheFirstName) {
  const SearchCase& c = GetParam();
  TempDir dir;
  for (const char* name : c.dirs) dir.mkdir(name);
  for (const auto& [name, text] : c.files) dir.write(name, text);
  for (const auto& [name, target] : c.symlinks) {
    std::filesystem::create_symlink(target, dir.file(name));
  }
  auto config = readConfig(dir.path(), fakeEnv());
  if (c.read == nullptr) {
    ASSERT_FALSE(config.has_value()) << config->path();
    EXPECT_EQ(config.error(), notFound(dir.path()));
  } else {
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->path(), dir.file(c.read));
    EXPECT_EQ(config->get("Config.port"), "1");
  }
}

INSTANTIATE_TEST_SUITE_P(Config, Search, ::testing::ValuesIn(kSearches),
                         [](const auto& info) { return std::string(info.param.name); });

struct DirectoryCase {
  const char* name;
  const char* made;   // created inside the temporary directory
  const char* given;  // the directory passed in, inside the temporary directory
  const char* shown;  // how it appears in the message, after the temporary directory
  bool relative;      // passed relative to the working directory
};

const DirectoryCase kDirectories[] = {
    {"Plain", "plain", "plain", "plain", false},
    {"MadeAbsolute", "rel", "rel", "rel", true},
    {"Normalised", "norm/x", "norm/./x/../", "norm", false},
    {"TrailingSlash", "slash", "slash/", "slash", false},
    // Quotes, backslashes and control characters are escaped; other UTF-8 is kept.
    {"Quoted", "we\"ird\\na\nme\t\x01\x7f\xc3\xa9", "we\"ird\\na\nme\t\x01\x7f\xc3\xa9",
     "we\\\"ird\\\\na\\nme\\t\\x01\\x7f\xc3\xa9", false},
    // A byte that is not UTF-8 is escaped too.
    {"InvalidUtf8", "bad\xff", "bad\xff", "bad\\xff", false},
};

void PrintTo(const DirectoryCase& c, std::ostream* out) {
  *out << c.name;
}

class NotFoundText : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(NotFoundText, NamesTheAbsoluteDirectory) {
  const DirectoryCase& c = GetParam();
  TempDir dir;
  dir.mkdir(c.made);
  std::string given = dir.file(c.given);
  if (c.relative)
    given = std::filesystem::relative(given, std::filesystem::current_path()).string();
  ASSERT_EQ(c.relative, given.front() != '/') << given;
  auto config = readConfig(given, fakeEnv());
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error(), notFound(dir.file(c.shown)));
}

INSTANTIATE_TEST_SUITE_P(Config, NotFoundText, ::testing::ValuesIn(kDirectories),
                         [](const auto& info) { return std::string(info.param.name); });

// The first name present is the one read: when it cannot be opened, that is the failure, even
// though a later name would be readable.
TEST(Unreadable, PermissionDeniedIsTheSystemsText) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000; see the socket case";
  TempDir dir;
  dir.write("config.json", "{}");
  dir.write("config.toml", "");
  ASSERT_EQ(::chmod(dir.file("config.json").c_str(), 0), 0);
  auto config = readConfig(dir.path(), fakeEnv());
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error(), "open " + dir.file("config.json") + ": Permission denied");
}

TEST(Unreadable, ASocketCannotBeOpened) {
  TempDir dir;
  dir.write("config.toml", "");
  const std::string path = dir.file("config.json");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  auto config = readConfig(dir.path(), fakeEnv());
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error(), "open " + path + ": No such device or address");
}

}  // namespace
}  // namespace config::testing
