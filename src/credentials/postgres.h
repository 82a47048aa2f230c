// The credentials table on PostgreSQL: a small pool of libpq connections per process and the
// four statements run on a connection taken from it for that statement alone.
//
// Safe for concurrent use: requests share one pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace credentials {

// The failure of a look-up whose row holds NULL, with either driver.
inline constexpr std::string_view kNullValueError =
    "the stored value is NULL and cannot be read as text";

// The failure of an insert whose key the table holds already (a unique or primary key
// violation), with either driver: the name is taken, nothing failed.
inline constexpr std::string_view kKeyTakenError = "the key is taken";

// What one statement gave: the first row's first column (nullopt for no row) and the text of
// its command tag's count, as libpq returns them.
struct PostgresResult {
  std::optional<std::string> value;
  std::string count;
};

// Every row of a statement's result, each column as text (NULL as the empty text).
using PostgresRows = std::vector<std::vector<std::string>>;

class PostgresPool {
 public:
  // conninfo: a libpq connection string or URI, never logged (it may hold a password). At most
  // size connections are open at once; a statement waits up to wait for one of them.
  PostgresPool(std::string conninfo, std::size_t size, std::chrono::milliseconds wait);
  ~PostgresPool();
  PostgresPool(const PostgresPool&) = delete;
  PostgresPool& operator=(const PostgresPool&) = delete;

  // Runs sql with params bound as text on a pooled connection and gives the connection back
  // at once, or drops it if it failed. Failures carry the server's or libpq's message on one
  // line, or are kKeyTakenError for a unique key violation (SQLSTATE 23505).
  std::expected<PostgresResult, std::string> run(const char* sql,
                                                 std::initializer_list<std::string_view> params);
  // The same, giving every row.
  std::expected<PostgresRows, std::string> rows(const char* sql,
                                                std::initializer_list<std::string_view> params);

  // Connections open now, in use or idle: what the pool's test checks against its size.
  std::size_t openConnections() const;
  // The most connections open at once.
  std::size_t size() const { return size_; }

 private:
  std::expected<pg_conn*, std::string> acquire();
  void release(pg_conn* conn);
  std::expected<pg_conn*, std::string> connect() const;
  // Runs sql on a pooled connection and hands a successful result to read while the
  // connection is held; the error of the statement or of read otherwise.
  std::expected<void, std::string> execute(
      const char* sql, std::initializer_list<std::string_view> params,
      const std::function<std::expected<void, std::string>(pg_result*)>& read);

  const std::string conninfo_;
  const std::size_t size_;
  const std::chrono::milliseconds wait_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<pg_conn*> idle_;
  std::size_t open_ = 0;
};

}  // namespace credentials
