// The credential store against real SQLite files.
#include "credentials/store.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using credentials::Handle;

// Gives each test its own directory, named after the process and the test, so that tests running
// side by side do not share a file. The table is made through plain SQLite calls, not through the
// Handle under test.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("quillon-store-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "credentials.db").string();
    exec("CREATE TABLE passwords (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message is copied and the connection closed before the assertion on rc, because a
    // failing ASSERT returns from exec at once and would skip both.
    std::string text = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(StoreTest, TheFourStatements) {
  Handle handle(path_);
  ASSERT_TRUE(handle.insert("ann", "bcrypt:one"));
  EXPECT_FALSE(handle.insert("ann", "bcrypt:two"));  // the key is unique
  EXPECT_EQ(handle.lookup("ann").value(), "bcrypt:one");
  // A lookup has two layers: the outer one tells whether the statement ran, the inner optional
  // whether a row matched. "Ann" runs well and finds nothing, since keys differ by case.
  EXPECT_EQ(handle.lookup("Ann").value(), std::nullopt);  // no row is not a failure

  // The last argument is the value the row must still hold. With bcrypt:one stored, bcrypt:wrong
  // matches no row, which is a success with a count of 0, not an error.
  EXPECT_EQ(handle.update("bcrypt:new", "ann", "bcrypt:wrong")->rowsAffected(), 0);
  EXPECT_EQ(handle.update("bcrypt:new", "ann", "bcrypt:one")->rowsAffected(), 1);
  EXPECT_EQ(handle.remove("ann", "bcrypt:one")->rowsAffected(), 0);
  EXPECT_EQ(handle.remove("ann", "bcrypt:new")->rowsAffected(), 1);
  EXPECT_EQ(handle.lookup("ann").value(), std::nullopt);
  EXPECT_TRUE(handle.close());
}

TEST_F(StoreTest, ParametersAreBoundLiterally) {
  const char* hostile[] = {
      "x' OR '1'='1",   "a\"; DROP TABLE passwords; --", "'); DELETE FROM x;", "SELECT", "",
      "\xe2\x82\xac%_*"};
  Handle handle(path_);
  // All the rows go in before the first is read back, so a name that ran as SQL and harmed the
  // table or another row would show in the second loop.
  for (const char* name : hostile) {
    ASSERT_TRUE(handle.insert(name, std::string("v-") + name)) << name;
  }
  for (const char* name : hostile) {
    EXPECT_EQ(handle.lookup(name).value(), std::string("v-") + name) << name;
  }
  EXPECT_EQ(handle.remove("x' OR '1'='1", "v-x' OR '1'='1")->rowsAffected(), 1);
  EXPECT_EQ(handle.lookup("SELECT").value(), "v-SELECT");  // nothing else went
}

TEST_F(StoreTest, ANullValueIsAFailureNotANoRow) {
  // The fixture's table declares value NOT NULL and would refuse this row, so it is replaced by
  // one without that rule.
  exec(
      "DROP TABLE passwords; CREATE TABLE passwords (key TEXT, value TEXT);"
      "INSERT INTO passwords VALUES ('ann', NULL)");
  Handle handle(path_);
  auto found = handle.lookup("ann");
  ASSERT_FALSE(found);
  EXPECT_FALSE(found.error().empty());
}

TEST_F(StoreTest, LocationsThatHoldNoTable) {
  std::string missing = (dir_ / "missing.db").string();
  Handle handle(missing);
  EXPECT_FALSE(fs::exists(missing));  // a handle opens nothing
  auto found = handle.lookup("ann");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "unable to open database file");
  EXPECT_FALSE(fs::exists(missing));  // never made: the mail server makes its file
  std::ofstream(missing).close();     // an empty file is an empty database
  Handle empty(missing);
  auto nothing = empty.lookup("ann");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "no such table: passwords");

  Handle temporary("");  // the empty location: a private temporary database
  auto none = temporary.lookup("ann");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no such table: passwords");
}

TEST_F(StoreTest, AFailedCloseIsReported) {
  // The function passed in stands for SQLite's close and reports SQLITE_BUSY whenever it is
  // called. The lookup is needed first: a handle connects only when a statement runs, and without
  // a connection there is nothing to close.
  Handle handle(path_, [](sqlite3*) { return SQLITE_BUSY; });
  ASSERT_TRUE(handle.lookup("ann"));
  auto closed = handle.close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "database is locked");
  // The failed close has already let go of the connection. Were the function called again, it
  // would answer SQLITE_BUSY again.
  EXPECT_TRUE(handle.close());  // nothing left to close
}

TEST_F(StoreTest, AHandleThatRanNothingClosesQuietly) {
  // With the same failing function, success here shows that it was not called.
  Handle handle(path_, [](sqlite3*) { return SQLITE_BUSY; });
  EXPECT_TRUE(handle.close());
}

}  // namespace
