// The credentials database of the mail server, as this service uses it: the table
// `passwords` (`key` = user name, `value` = stored password value), read and written through
// four fixed statements with text parameters. The database is an SQLite file (the default) or
// a PostgreSQL database reached through a pool of connections.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/config.h"
#include "credentials/postgres.h"

namespace credentials {

// The count of rows one statement changed; reading it is a step of its own.
class Changes {
 public:
  explicit Changes(std::expected<std::int64_t, std::string> rows) : rows_(std::move(rows)) {}
  // Never fails with SQLite, which counts the changes as the statement runs; with PostgreSQL
  // it is read from the command tag's text.
  std::expected<std::int64_t, std::string> rowsAffected() const { return rows_; }

 private:
  std::expected<std::int64_t, std::string> rows_;
};

// One request's handle on the database. It only records the location; the first statement
// makes the connection. On PostgreSQL each statement takes a pooled connection and gives it back
// as soon as it has run, so the handle holds none between statements. One request only; not
// shared between threads.
class Handle {
 public:
  // Closes the connection when it has one. Test seam: a closer other than sqlite3_close.
  using Closer = std::function<int(sqlite3*)>;

  explicit Handle(std::string location, Closer closer = sqlite3_close);
  explicit Handle(std::shared_ptr<PostgresPool> pool);
  Handle(Handle&&) noexcept;
  Handle& operator=(Handle&&) = delete;
  ~Handle();

  // "SELECT value FROM passwords WHERE key = ?": the first row's value; nullopt when no row
  // has that key. A NULL value is a failure. Failures carry SQLite's error text.
  std::expected<std::optional<std::string>, std::string> lookup(std::string_view user);
  // "INSERT INTO passwords (key, value) VALUES (?, ?)". A name the table holds already fails
  // with kKeyTakenError, every other failure with its own text.
  std::expected<void, std::string> insert(std::string_view user, std::string_view value);
  // "DELETE FROM passwords WHERE key = ? AND value = ?".
  std::expected<Changes, std::string> remove(std::string_view user, std::string_view value);
  // "UPDATE passwords SET value = ? WHERE key = ? AND value = ?".
  std::expected<Changes, std::string> update(std::string_view newValue, std::string_view user,
                                             std::string_view value);

  // Closes the connection, if one was made; the handle is not used again either way.
  std::expected<void, std::string> close();

 private:
  std::expected<sqlite3*, std::string> connection();
  std::expected<std::int64_t, std::string> run(const char* sql,
                                               std::initializer_list<std::string_view> params);

  std::string location_;
  Closer closer_;
  sqlite3* db_ = nullptr;
  std::shared_ptr<PostgresPool> pool_;
};

// Where the database is: the location handed to SQLite, exactly as configured, or the pool
// of PostgreSQL connections. Made once at start-up and handed to the handlers; only read
// afterwards, so it may be shared (copies share one pool).
class Store {
 public:
  explicit Store(std::string location) : location_(std::move(location)) {}

  static constexpr std::uint64_t kMaxPoolSize = 10000;

  // The store a configuration names. Config.dbdriver: "sqlite3" or empty (Config.dblocation
  // is SQLite's file name) or "postgres" (the location is a libpq connection string or URI,
  // and Config.dbpoolsize, a whole number from 1 to kMaxPoolSize or empty for 4 per core of
  // cores, the cores the service sizes its threads for, bounds its connections; SQLite never
  // reads it). Connects to nothing. A failure is the configuration error to report
  // (config::valueError); it never holds the location.
  static std::expected<Store, std::string> open(const config::Config& configuration,
                                                unsigned cores);

  // PostgreSQL at location (a libpq connection string or URI) through at most poolSize
  // connections. Connects to nothing.
  static Store postgres(std::string location, std::size_t poolSize);

  // A new handle on the location. Opens nothing and cannot fail.
  Handle get_db_connection() const;

  // The PostgreSQL pool, for Quillon's own tables in the same database; null with SQLite.
  const std::shared_ptr<PostgresPool>& pool() const { return pool_; }

 private:
  explicit Store(std::shared_ptr<PostgresPool> pool) : pool_(std::move(pool)) {}

  std::string location_;
  std::shared_ptr<PostgresPool> pool_;
};

}  // namespace credentials
