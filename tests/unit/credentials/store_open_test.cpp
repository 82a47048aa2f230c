// Choosing the credential store from the configuration's driver and pool size.
#include <gtest/gtest.h>

#include <string>

#include "credentials/store.h"

namespace {

using credentials::Store;

struct OpenCase {
  const char* driver;
  const char* poolSize;
  const char* error;  // nullptr: accepted
};

const OpenCase kCases[] = {
    {"", "", nullptr},
    {"sqlite3", "", nullptr},
    // The pool size means nothing to SQLite and is not looked at.
    {"sqlite3", "many", nullptr},
    {"postgres", "", nullptr},
    {"postgres", "1", nullptr},
    {"postgres", "10000", nullptr},
    {"postgres", "0", "Config.dbpoolsize \"0\" is not a whole number from 1 to 10000"},
    {"postgres", "10001", "Config.dbpoolsize \"10001\" is not a whole number from 1 to 10000"},
    {"postgres", "4x", "Config.dbpoolsize \"4x\" is not a whole number from 1 to 10000"},
    {"postgres", " 4", "Config.dbpoolsize \" 4\" is not a whole number from 1 to 10000"},
    {"postgres", "+4", "Config.dbpoolsize \"+4\" is not a whole number from 1 to 10000"},
    // Driver names are exact.
    {"Postgres", "", "Config.dbdriver \"Postgres\" is not sqlite3 or postgres"},
    {"sqlite", "", "Config.dbdriver \"sqlite\" is not sqlite3 or postgres"},
    {"postgresql", "", "Config.dbdriver \"postgresql\" is not sqlite3 or postgres"},
};

TEST(StoreOpen, DriverAndPoolSize) {
  const std::string location = "postgresql://quillon:hunter2secret@db/mail";
  for (const OpenCase& c : kCases) {
    auto store = Store::open(c.driver, location, c.poolSize);
    if (c.error == nullptr) {
      EXPECT_TRUE(store.has_value()) << c.driver << " " << c.poolSize << ": " << store.error();
    } else {
      ASSERT_FALSE(store.has_value()) << c.driver << " " << c.poolSize;
      EXPECT_EQ(store.error(), c.error);
      EXPECT_EQ(store.error().find("hunter2secret"), std::string::npos);
    }
  }
}

TEST(StoreOpen, PostgresConnectsOnlyWhenAStatementRuns) {
  // No server listens there: opening the store and a handle still succeed, the statement fails.
  auto store = Store::open("postgres", "host=/nonexistent-quillon dbname=mail", "2");
  ASSERT_TRUE(store.has_value());
  credentials::Handle handle = store->get_db_connection();
  auto found = handle.lookup("ann");
  ASSERT_FALSE(found.has_value());
  EXPECT_NE(found.error().find("/nonexistent-quillon"), std::string::npos) << found.error();
  EXPECT_EQ(found.error().find('\n'), std::string::npos);
  EXPECT_TRUE(handle.close().has_value());
}

}  // namespace
