// Loading a real directory: which entries become which templates, and the failures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "html/template_set.h"

namespace {

namespace fs = std::filesystem;

// Writes small template files into a fresh temporary directory, loads it with
// TemplateSet::loadDirectory and checks either what the set renders or the exact error text. The
// fixture makes the directory before a test and deletes it afterwards, so no test sees another's
// files. The files must be written before the load, and render() then gives x the value <x>, so
// that escaping shows in the output.
class LoadDirectory : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillon-html-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, which is why it gets the string's own buffer and
    // dir_ is set only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // load reads it.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }

  std::string render(const html::TemplateSet& set, const std::string& name) {
    std::string out;
    auto rendered = set.render(name, {{"x", "<x>"}}, out);
    EXPECT_TRUE(rendered) << rendered.error();
    return out;
  }

  std::string dir_;
};

TEST_F(LoadDirectory, EveryFileIsATemplateNamedByItsFileName) {
  write("login.html", "L{{template \"header\" .x}}");
  write("header.html", "{{define \"header\"}}<h1>{{.}}</h1>{{end}}");
  write(".hidden", "H");
  auto set = html::TemplateSet::loadDirectory(dir_);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(render(*set, "login.html"), "L<h1>&lt;x&gt;</h1>");
  EXPECT_EQ(render(*set, ".hidden"), "H");
  // A file that holds nothing but a define still counts as a template under its file name.
  EXPECT_TRUE(set->contains("header.html"));
  EXPECT_FALSE(set->contains(dir_ + "/login.html"));
}

TEST_F(LoadDirectory, FilesLoadInByteOrderSoTheLastDefineWins) {
  // Byte order puts "B.html" before "a.html"; a dictionary order would not.
  write("a.html", "{{define \"t\"}}from a{{end}}");
  // Written second but loaded first, so creation order would give "from B" here.
  write("B.html", "{{define \"t\"}}from B{{end}}");
  write("page.html", "{{template \"t\"}}");
  auto set = html::TemplateSet::loadDirectory(dir_);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(render(*set, "page.html"), "from a");
}

TEST_F(LoadDirectory, ParseErrorNamesPathAndLine) {
  write("a.html", "fine");
  write("signup.html", "<form>\n{{if .x}}\n{{else}}{{else}}{{end}}");
  auto set = html::TemplateSet::loadDirectory(dir_);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), dir_ + "/signup.html:3: unexpected {{else}} in {{if}}");
}

TEST_F(LoadDirectory, SubdirectoryIsAnUnreadableEntry) {
  write("a.html", "fine");
  // One bad entry fails the whole load, although a.html is fine.
  fs::create_directory(dir_ + "/partials");
  auto set = html::TemplateSet::loadDirectory(dir_);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "cannot read template file " + dir_ + "/partials: Is a directory");
}

TEST_F(LoadDirectory, TheCatalogsDirectoryIsNoTemplate) {
  write("a.html", "fine");
  fs::create_directory(dir_ + "/locales");
  // The directory has to exist first, because opening a file for writing does not create it.
  write("locales/de.po", "msgid \"a\"\nmsgstr \"b\"\n");
  auto set = html::TemplateSet::loadDirectory(dir_);
  ASSERT_TRUE(set) << set.error();
  EXPECT_FALSE(set->contains("locales"));
  EXPECT_EQ(render(*set, "a.html"), "fine");
}

TEST_F(LoadDirectory, AFileNamedLikeTheCatalogsDirectoryIsATemplate) {
  write("locales", "L");
  auto set = html::TemplateSet::loadDirectory(dir_);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(render(*set, "locales"), "L");
}

TEST_F(LoadDirectory, EmptyDirectoryNamesThePattern) {
  auto set = html::TemplateSet::loadDirectory(dir_);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "no template files match \"" + dir_ + "/*\"");
}

TEST_F(LoadDirectory, MissingDirectoryNamesThePattern) {
  auto set = html::TemplateSet::loadDirectory(dir_ + "/templates");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "no template files match \"" + dir_ + "/templates/*\"");
}

}  // namespace
