/*
 * Runs lookups, inserts, deletes and updates on the `passwords` table, against either an SQLite
 * file or a PostgreSQL pool. A Store settles the backend once from the configuration and makes a
 * Handle per request. A Handle with a pool sends its statements there; without one it opens its
 * own SQLite connection at the first statement, reuses it for later ones and keeps it until
 * close() or the destructor. Both routes report failures as text in std::expected, and the
 * statement methods time themselves whichever route they take.
 */
#include "credentials/store.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

#include "config/values.h"
#include "metrics/metrics.h"

namespace credentials {
namespace {

// Without SQLITE_OPEN_CREATE: the mail server makes the file and its table, and a file that
// is not there (a mistyped location, a file moved away) is a failure to report, not a new
// empty database beside the mail server's.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
// Given to sqlite3_busy_timeout: a statement that meets another connection's lock keeps retrying
// for about 5 seconds before it fails as busy.
constexpr int kBusyTimeoutMs = 5000;
// A request waits for a pooled connection as long as SQLite waits for a lock.
constexpr std::chrono::milliseconds kPoolWait{kBusyTimeoutMs};
constexpr std::uint64_t kPoolPerCore = 4;

// These four use PostgreSQL's numbered placeholders. The SQLite branches below spell the same
// statements with ?, so a change to one needs the same change to its twin, including the order of
// the parameters.
constexpr const char* kLookup = "SELECT value FROM passwords WHERE key = $1";
constexpr const char* kInsert = "INSERT INTO passwords (key, value) VALUES ($1, $2)";
// The old value is part of the match here and in kUpdate: if the row's value has changed since the
// caller read it, nothing is touched and the count is 0.
constexpr const char* kDelete = "DELETE FROM passwords WHERE key = $1 AND value = $2";
constexpr const char* kUpdate = "UPDATE passwords SET value = $1 WHERE key = $2 AND value = $3";

// PostgreSQL text cannot hold a NUL byte, so such a parameter equals no stored text.
bool holdsNul(std::initializer_list<std::string_view> params) {
  return std::ranges::any_of(params, [](std::string_view p) { return p.contains('\0'); });
}

std::expected<std::int64_t, std::string> parseCount(std::string_view text) {
  std::int64_t rows = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rows);
  // The whole text must be the number: "3" gives 3, while "3 rows" stops at the space and fails.
  // Empty text and a number beyond 64 bits fail too.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::unexpected("unreadable row count \"" + std::string(text) + "\"");
  }
  return rows;
}

// Keeps two failures apart: a statement that did not run is the outer error, while a count that
// cannot be read sits inside Changes, because by then the statement has already run.
std::expected<Changes, std::string> postgresChanges(
    PostgresPool& pool, const char* sql, std::initializer_list<std::string_view> params) {
  if (holdsNul(params)) return Changes(0);
  auto ran = pool.run(sql, params);
  if (!ran) return std::unexpected(ran.error());
  return Changes(parseCount(ran->count));
}

// Owns one prepared statement.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // sqlite3_finalize does nothing with null, so this also holds for a statement that was never
  // prepared or failed to prepare.
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt** out() { return &stmt_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Copies the message at once, because SQLite may overwrite its buffer at the next call on db. Call
// it before anything else touches or closes the connection.
std::string errorText(sqlite3* db) {
  return sqlite3_errmsg(db);
}

// Prepares sql and binds every parameter as text (an empty text stays an empty text, never
// NULL).
std::expected<void, std::string> prepare(sqlite3* db, const char* sql,
                                         std::initializer_list<std::string_view> params,
                                         Statement& statement) {
  if (sqlite3_prepare_v2(db, sql, -1, statement.out(), nullptr) != SQLITE_OK) {
    return std::unexpected(errorText(db));
  }
  // SQLite numbers its parameters from 1, so the first entry of params fills the first ?.
  int index = 1;
  for (std::string_view param : params) {
    // A non-null pointer even for an empty text, so SQLite binds '' and not NULL.
    const char* data = param.empty() ? "" : param.data();
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the views need to live only until this
    // call returns.
    if (sqlite3_bind_text64(statement.get(), index++, data, param.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
      return std::unexpected(errorText(db));
    }
  }
  return {};
}

// Times one statement, connecting included, into the database metrics.
class StatementTimer {
 public:
  StatementTimer() = default;
  StatementTimer(const StatementTimer&) = delete;
  StatementTimer& operator=(const StatementTimer&) = delete;
  // Observes on every return path, so failed statements are counted along with successful ones.
  ~StatementTimer() {
    metrics::service().databaseSeconds.observe(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
  }

 private:
  // Started by construction, so a method must declare its timer before it connects or waits for
  // the pool, or that time is lost from the measurement.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

Handle::Handle(std::string location, Closer closer)
    : location_(std::move(location)), closer_(std::move(closer)) {}

// location_ and closer_ stay empty with a pool: the statement methods branch on pool_ before they
// reach connection(), so db_ stays null and close() returns before calling the closer.
Handle::Handle(std::shared_ptr<PostgresPool> pool) : pool_(std::move(pool)) {}

// db_ is a plain pointer, so the source must be set to null; otherwise both destructors would
// close the same connection.
Handle::Handle(Handle&& other) noexcept
    : location_(std::move(other.location_)),
      closer_(std::move(other.closer_)),
      db_(std::exchange(other.db_, nullptr)),
      pool_(std::move(other.pool_)) {}

Handle::~Handle() {
  // Every handler closes explicitly and reports the outcome; this only guards early exits.
  if (db_) sqlite3_close_v2(db_);
}

std::expected<sqlite3*, std::string> Handle::connection() {
  if (db_) return db_;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(location_.c_str(), &db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a connection that holds the message and has to be closed.
    // It is null when SQLite could not allocate one; then the text comes from the code, and
    // closing null does nothing.
    std::string text = db ? errorText(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return std::unexpected(text);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Both settings belong to the connection, so they are repeated at each open. NORMAL locking
  // gives up the file lock after each transaction, which lets the mail server in between
  // statements.
  for (const char* pragma : {"PRAGMA locking_mode = NORMAL", "PRAGMA synchronous = NORMAL"}) {
    if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::string text = errorText(db);
      sqlite3_close_v2(db);
      return std::unexpected(text);
    }
  }
  db_ = db;
  return db_;
}

std::expected<std::optional<std::string>, std::string> Handle::lookup(std::string_view user) {
  StatementTimer timer;
  if (pool_) {
    if (holdsNul({user})) return std::optional<std::string>();
    auto ran = pool_->run(kLookup, {user});
    if (!ran) return std::unexpected(ran.error());
    return std::move(ran->value);
  }
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  Statement statement;
  if (auto ok = prepare(*db, "SELECT value FROM passwords WHERE key = ?", {user}, statement); !ok) {
    return std::unexpected(ok.error());
  }
  int rc = sqlite3_step(statement.get());
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return std::unexpected(errorText(*db));
  if (sqlite3_column_type(statement.get(), 0) == SQLITE_NULL) {
    return std::unexpected(std::string(kNullValueError));
  }
  // Text first, length second: sqlite3_column_text may convert the value, and the byte count must
  // be that of the converted text.
  const unsigned char* text = sqlite3_column_text(statement.get(), 0);
  int length = sqlite3_column_bytes(statement.get(), 0);
  // The column was not NULL, so a null pointer here means that SQLite failed to produce the text.
  if (!text) return std::unexpected(errorText(*db));
  // Copied by length, which keeps any NUL bytes inside the value, and before statement is
  // finalized, which frees the buffer.
  return std::optional<std::string>(std::in_place, reinterpret_cast<const char*>(text),
                                    static_cast<size_t>(length));
}

std::expected<std::int64_t, std::string> Handle::run(
    const char* sql, std::initializer_list<std::string_view> params) {
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  Statement statement;
  if (auto ok = prepare(*db, sql, params, statement); !ok) return std::unexpected(ok.error());
  int rc = sqlite3_step(statement.get());
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    // The extended code is needed because the primary one is SQLITE_CONSTRAINT for every kind of
    // constraint; only a taken key gets kKeyTakenError.
    int code = sqlite3_extended_errcode(*db);
    if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE) {
      return std::unexpected(std::string(kKeyTakenError));
    }
    return std::unexpected(errorText(*db));
  }
  return sqlite3_changes64(*db);
}

std::expected<void, std::string> Handle::insert(std::string_view user, std::string_view value) {
  StatementTimer timer;
  if (pool_) {
    // A failure here, where lookup reports no row for such a name: an insert has to store the
    // text, so there is no harmless empty answer.
    if (holdsNul({user, value})) return std::unexpected("text cannot hold a NUL byte");
    auto ran = pool_->run(kInsert, {user, value});
    if (!ran) return std::unexpected(ran.error());
    return {};
  }
  auto ran = run("INSERT INTO passwords (key, value) VALUES (?, ?)", {user, value});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

std::expected<Changes, std::string> Handle::remove(std::string_view user, std::string_view value) {
  StatementTimer timer;
  if (pool_) return postgresChanges(*pool_, kDelete, {user, value});
  auto ran = run("DELETE FROM passwords WHERE key = ? AND value = ?", {user, value});
  if (!ran) return std::unexpected(ran.error());
  return Changes(*ran);
}

// The new value comes first because it fills the first placeholder. All three are string views, so
// the compiler will not notice a swapped pair.
std::expected<Changes, std::string> Handle::update(std::string_view newValue, std::string_view user,
                                                   std::string_view value) {
  StatementTimer timer;
  if (pool_) return postgresChanges(*pool_, kUpdate, {newValue, user, value});
  auto ran =
      run("UPDATE passwords SET value = ? WHERE key = ? AND value = ?", {newValue, user, value});
  if (!ran) return std::unexpected(ran.error());
  return Changes(*ran);
}

std::expected<void, std::string> Handle::close() {
  // Detached before closing, so the destructor cannot close it a second time whatever the outcome.
  sqlite3* db = std::exchange(db_, nullptr);
  if (!db) return {};
  int rc = closer_(db);
  if (rc != SQLITE_OK) {
    // The connection's message is used only if it belongs to rc. A closer may return a code that
    // SQLite never recorded on db, and the generic text for that code is used then.
    std::string text = sqlite3_errcode(db) == rc ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // Whatever the closer left open is released once nothing uses it any more.
    sqlite3_close_v2(db);
    return std::unexpected(text);
  }
  return {};
}

Handle Store::get_db_connection() const {
  if (pool_) return Handle(pool_);
  return Handle(location_);
}

std::expected<Store, std::string> Store::open(const config::Config& configuration, unsigned cores) {
  const std::string driver = configuration.get("Config.dbdriver");
  std::string location = configuration.get("Config.dblocation");
  // Read with every driver, so that a configuration listing it is valid whichever it names.
  const std::uint64_t perCore = kPoolPerCore * std::uint64_t{std::max(1U, cores)};
  // perCore is the default: 8 cores give 4 * 8 = 32 connections, and a core count of 0 is taken as
  // 1 and gives 4. An unusable size fails the whole configuration, even one that names sqlite3.
  auto size = config::readWholeNumber(configuration, "Config.dbpoolsize", perCore, 1, kMaxPoolSize);
  if (!size) return std::unexpected(size.error());
  if (driver.empty() || driver == "sqlite3") return Store(std::move(location));
  if (driver != "postgres") {
    return std::unexpected(
        config::valueError(configuration, "Config.dbdriver", "not sqlite3 or postgres"));
  }
  return postgres(std::move(location), static_cast<std::size_t>(*size));
}

Store Store::postgres(std::string location, std::size_t poolSize) {
  return Store(std::make_shared<PostgresPool>(std::move(location), poolSize, kPoolWait));
}

}  // namespace credentials
