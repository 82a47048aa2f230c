/*
 * Runs one SQL statement for the store, on a PostgreSQL pool or a SQLite file, and gives the
 * result as rows of text. Database::run picks the engine by whether pool_ is set, sees to the
 * tables and only then runs the statement; a read that finds no tables gets empty rows and not an
 * error. SQLite is opened and closed again for each call, while PostgreSQL calls share the pool
 * and a flag that remembers the tables were seen.
 */
#include "ownstore/database.h"

#include <sqlite3.h>

#include <charconv>
#include <utility>

namespace ownstore {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// The only tables Quillon ever makes. BIGINT reads as an integer column in SQLite too.
constexpr const char* kTables[] = {
    "CREATE TABLE IF NOT EXISTS quillon_pending (name TEXT PRIMARY KEY NOT NULL, "
    "value TEXT NOT NULL, created BIGINT NOT NULL, address TEXT NOT NULL, reason TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS quillon_invites (id TEXT PRIMARY KEY NOT NULL, "
    "hash TEXT NOT NULL, uses BIGINT NOT NULL, used BIGINT NOT NULL, created BIGINT NOT NULL, "
    "expires BIGINT NOT NULL, note TEXT NOT NULL)",
};

// Closes the handle on every way out, also after a failed open, where SQLite may still have made a
// handle that holds the error. Copying is off because two owners would close it twice.
struct Connection {
  sqlite3* db = nullptr;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { sqlite3_close_v2(db); }
};

// Finalizes the statement when runSqlite returns, so before run closes the connection it was
// prepared on.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt); }
};

// false when a read finds no file: the caller gives no rows.
std::expected<bool, std::string> openSqlite(const std::string& path, Database::Access access,
                                            Connection& connection) {
  // Read-write even for Read, because deletes and updates of existing rows run with that access.
  // Only Write may create the file.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
  if (access == Database::Access::Write) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &connection.db, flags, nullptr);
  if (rc == SQLITE_CANTOPEN && access == Database::Access::Read) return false;
  if (rc != SQLITE_OK) {
    return std::unexpected(connection.db ? sqlite3_errmsg(connection.db) : sqlite3_errstr(rc));
  }
  sqlite3_busy_timeout(connection.db, kBusyTimeoutMs);
  for (const char* sql : kTables) {
    if (sqlite3_exec(connection.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(sqlite3_errmsg(connection.db));
    }
  }
  return true;
}

std::expected<Rows, std::string> runSqlite(sqlite3* db, const char* sql,
                                           std::initializer_list<std::string_view> params) {
  Statement statement;
  if (sqlite3_prepare_v2(db, sql, -1, &statement.stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(sqlite3_errmsg(db));
  }
  int index = 1;
  for (std::string_view param : params) {
    // SQLite takes $1 as a parameter's name and numbers it by first appearance, so the position is
    // looked up: the third param goes to $3 wherever that stands in the text.
    std::string name = "$" + std::to_string(index++);
    int at = sqlite3_bind_parameter_index(statement.stmt, name.c_str());
    if (at == 0) continue;  // a parameter the statement does not use
    // A non-null pointer even for an empty text, so SQLite binds '' and not NULL.
    if (sqlite3_bind_text64(statement.stmt, at, param.empty() ? "" : param.data(), param.size(),
                            SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
      return std::unexpected(sqlite3_errmsg(db));
    }
  }
  Rows rows;
  for (;;) {
    int rc = sqlite3_step(statement.stmt);
    if (rc == SQLITE_DONE) return rows;
    if (rc != SQLITE_ROW) return std::unexpected(sqlite3_errmsg(db));
    std::vector<std::string>& row = rows.emplace_back();
    for (int column = 0; column < sqlite3_column_count(statement.stmt); ++column) {
      // The text is fetched before its length, as the fetch may convert the value and the byte
      // count must be that of the converted text. NULL comes out as an empty string.
      const unsigned char* text = sqlite3_column_text(statement.stmt, column);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                       static_cast<std::size_t>(sqlite3_column_bytes(statement.stmt, column)));
    }
  }
}

}  // namespace

Database Database::sqlite(std::string path) {
  Database database;
  database.path_ = std::move(path);
  return database;
}

Database Database::postgres(std::shared_ptr<credentials::PostgresPool> pool) {
  Database database;
  database.pool_ = std::move(pool);
  return database;
}

std::expected<bool, std::string> Database::postgresTables(Access access) const {
  // Once set, the flag is never cleared, so later calls by any copy skip the query.
  if (tablesMade_->load(std::memory_order_acquire)) return true;
  // Checked first, so that a role that may not create tables works with tables made for it,
  // and reads never make them.
  constexpr const char* kBoth =
      "SELECT to_regclass('quillon_pending') IS NOT NULL AND "
      "to_regclass('quillon_invites') IS NOT NULL";
  // Two instances may race to make them; the loser finds them made.
  for (int attempt = 0;; ++attempt) {
    auto there = pool_->run(kBoth, {});
    if (!there) return std::unexpected(there.error());
    if (there->value == "t") {
      tablesMade_->store(true, std::memory_order_release);
      return true;
    }
    if (access == Access::Read) return false;
    std::string failure;
    for (const char* sql : kTables) {
      if (auto made = pool_->run(sql, {}); !made) {
        failure = made.error();
        break;
      }
    }
    if (failure.empty()) {
      tablesMade_->store(true, std::memory_order_release);
      return true;
    }
    // The first failure goes back to the check, which returns true if another instance made the
    // tables meanwhile. A second failure is reported.
    if (attempt == 1) return std::unexpected(failure);
  }
}

std::expected<Rows, std::string> Database::run(
    Access access, const char* sql, std::initializer_list<std::string_view> params) const {
  if (pool_) {
    auto there = postgresTables(access);
    if (!there) return std::unexpected(there.error());
    if (!*there) return Rows{};
    return pool_->rows(sql, params);
  }
  Connection connection;
  auto opened = openSqlite(path_, access, connection);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return Rows{};
  return runSqlite(connection.db, sql, params);
}

// Reads the leading digits: "42" gives 42. With no digits, or a number beyond 64 bits, from_chars
// leaves value at its initial 0.
std::int64_t columnNumber(const std::string& text) {
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace ownstore
