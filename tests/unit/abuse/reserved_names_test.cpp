/*
 * Tests the list of names that nobody may sign up with: how its text is parsed and how a name is
 * matched against it. Each test parses a text, then asks isReserved about single names or compares
 * names(), the folded and sorted list. Matching ignores ASCII letter case and full stops, and a
 * given text replaces the built-in list.
 */
#include "abuse/reserved_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using abuse::ReservedNames;

TEST(ReservedNames, DefaultList) {
  auto r = ReservedNames::parse("").value();
  const char* reserved[] = {
      "postmaster", "Postmaster", "POSTMASTER",  // any letter case
      "ADMIN",      "aBuSe",      "hostmaster", "webmaster",    "administrator",
      "root",       "nobody",     "noreply",    "mailerdaemon", "www",
      "ftp",        "noc",        "security",   "info",         "marketing",
      "sales",      "support",    "uucp",       "news",         "usenet",
  };
  for (auto name : reserved) EXPECT_TRUE(r.isReserved(name)) << name;
  // A full stop anywhere reads as the same name, so names are also compared without them.
  const char* dotted[] = {"post.master", "postmaster.", ".postmaster", "ad.min",
                          "a.d.m.i.n",   "Post.Master", "no..reply"};
  for (auto name : dotted) EXPECT_TRUE(r.isReserved(name)) << name;
  const char* free[] = {
      "post.masters",
      "postmasters",  // longer
      "admi",         // shorter
      "alice",         "",
      "mailer-daemon",  // cannot be signed up anyway
  };
  for (auto name : free) EXPECT_FALSE(r.isReserved(name)) << name;
  // The first table has 23 spellings, three of them of postmaster, which makes 21 names. A name
  // added to the default list has to be added here too.
  EXPECT_EQ(r.names().size(), 21u);
}

TEST(ReservedNames, ReplacedList) {
  // Blanks around entries go, letters fold to lower case, and the second alice merges with the
  // first.
  auto r = ReservedNames::parse(" Alice ,\tBOB,alice ").value();
  EXPECT_EQ(r.names(), (std::vector<std::string>{"alice", "bob"}));  // folded, sorted, once
  EXPECT_TRUE(r.isReserved("ALICE"));
  EXPECT_TRUE(r.isReserved("bOb"));
  EXPECT_FALSE(r.isReserved("postmaster"));  // the default list is replaced, not extended
}

// Full stops are dropped on both sides of the comparison, so mail.admin and mai.ladmin both become
// mailadmin. The parts mail and admin stay free because only the whole name is compared.
TEST(ReservedNames, AnEntryWithFullStopsReservesItsUndottedForm) {
  auto r = ReservedNames::parse("mail.admin").value();
  for (auto name : {"mail.admin", "mailadmin", "mai.ladmin", "MailAdmin."}) {
    EXPECT_TRUE(r.isReserved(name)) << name;
  }
  EXPECT_FALSE(r.isReserved("mail"));
  EXPECT_FALSE(r.isReserved("admin"));
}

TEST(ReservedNames, NoneMeansNoList) {
  // Trimmed and compared in any letter case, but special only when it is the whole text.
  for (auto text : {"none", " None\t"}) {
    auto r = ReservedNames::parse(text).value();
    EXPECT_TRUE(r.names().empty()) << text;
    EXPECT_FALSE(r.isReserved("postmaster")) << text;
  }
  // Inside a list, "none" is a name like any other.
  EXPECT_TRUE(ReservedNames::parse("none,root").value().isReserved("NONE"));
}

TEST(ReservedNames, BadEntriesAreNamed) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"root,,admin", "an empty entry (separate entries with one comma)"},
      {"root,", "an empty entry (separate entries with one comma)"},  // trailing comma
      {"root admin",                                                  // a missing comma
       "\"root admin\" is not a user name (separate names with commas)"},
      {"root,ad\x01min", "\"ad\x01min\" is not a user name (separate names with commas)"},
  };
  for (const auto& c : cases) {
    auto r = ReservedNames::parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

// Only ASCII letters fold. The bytes c3 a9 and c3 89 are the small and capital form of one
// accented letter, yet they stay different, while the t between them matches T.
TEST(ReservedNames, NonAsciiBytesCompareExactly) {
  auto r = ReservedNames::parse("\xc3\xa9t\xc3\xa9,zed").value();
  EXPECT_TRUE(r.isReserved("\xc3\xa9T\xc3\xa9"));
  EXPECT_FALSE(r.isReserved("\xc3\x89t\xc3\x89"));  // no Unicode case folding
  EXPECT_TRUE(r.isReserved("ZED"));
}

}  // namespace
