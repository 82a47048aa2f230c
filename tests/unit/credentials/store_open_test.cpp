// Choosing the credential store from the configuration's driver and pool size.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "../../support/settings.h"
#include "credentials/store.h"

namespace {

using credentials::Store;

struct OpenCase {
  const char* driver;
  const char* poolSize;
  const char* error;  // nullptr: accepted; else what follows the key, value and origin
};

const OpenCase kCases[] = {
    {"", "", nullptr},
    {"sqlite3", "", nullptr},
    // The pool size means nothing to SQLite, but it is read whichever the driver, so that a
    // configuration listing it starts, and a mistake in it shows before a move to PostgreSQL.
    {"sqlite3", "4", nullptr},
    {"sqlite3", "many", "not a whole number from 1 to 10000"},
    {"postgres", "", nullptr},
    {"postgres", "1", nullptr},
    {"postgres", "10000", nullptr},
    {"postgres", " 4", nullptr},  // blanks around a whole number are dropped, as everywhere
    {"postgres", "0", "not a whole number from 1 to 10000"},
    {"postgres", "10001", "not a whole number from 1 to 10000"},
    {"postgres", "4x", "not a whole number from 1 to 10000"},
    {"postgres", "+4", "not a whole number from 1 to 10000"},
    // Driver names are exact.
    {"Postgres", "", "not sqlite3 or postgres"},
    {"sqlite", "", "not sqlite3 or postgres"},
    {"postgresql", "", "not sqlite3 or postgres"},
};

TEST(StoreOpen, DriverAndPoolSize) {
  const std::string location = "postgresql://quillon:hunter2secret@db/mail";
  for (const OpenCase& c : kCases) {
    auto store = Store::open(test_support::settingsOf({{"Config.dbdriver", c.driver},
                                                       {"Config.dblocation", location},
                                                       {"Config.dbpoolsize", c.poolSize}}),
                             2);
    if (c.error == nullptr) {
      EXPECT_TRUE(store.has_value()) << c.driver << " " << c.poolSize << ": " << store.error();
    } else {
      ASSERT_FALSE(store.has_value()) << c.driver << " " << c.poolSize;
      // The keys stand in key order: dbdriver on line 2, dbpoolsize on line 4.
      const bool driver = std::string_view(c.error).starts_with("not sqlite3");
      EXPECT_EQ(store.error(), driver ? std::string("Config.dbdriver = \"") + c.driver +
                                            "\" (/etc/quillon/config.json line 2): " + c.error
                                      : std::string("Config.dbpoolsize = \"") + c.poolSize +
                                            "\" (/etc/quillon/config.json line 4): " + c.error);
      EXPECT_EQ(store.error().find("hunter2secret"), std::string::npos);
    }
  }
}

TEST(StoreOpen, ThePoolIsSizedByTheCoresTheServiceUses) {
  // Four per core of the count the threads are sized by, which a CPU quota or Config.threads
  // may make far fewer than the machine's.
  const std::pair<const char*, std::size_t> cases[] = {{"", 12}, {"7", 7}};
  for (const auto& [setting, size] : cases) {
    auto store = Store::open(test_support::settingsOf({{"Config.dbdriver", "postgres"},
                                                       {"Config.dblocation", "dbname=mail"},
                                                       {"Config.dbpoolsize", setting}}),
                             3);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(store->pool()->size(), size) << setting;
  }
}

TEST(StoreOpen, PostgresConnectsOnlyWhenAStatementRuns) {
  // No server listens there: opening the store and a handle still succeed, the statement fails.
  Store store = Store::postgres("host=/nonexistent-quillon dbname=mail", 2);
  credentials::Handle handle = store.get_db_connection();
  auto found = handle.lookup("ann");
  ASSERT_FALSE(found.has_value());
  EXPECT_NE(found.error().find("/nonexistent-quillon"), std::string::npos) << found.error();
  EXPECT_EQ(found.error().find('\n'), std::string::npos);
  EXPECT_TRUE(handle.close().has_value());
}

}  // namespace
