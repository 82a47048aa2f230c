#include "credentials/store.h"

#include <utility>

namespace credentials {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
constexpr int kBusyTimeoutMs = 5000;

// Owns one prepared statement.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt** out() { return &stmt_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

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
  int index = 1;
  for (std::string_view param : params) {
    // A non-null pointer even for an empty text, so SQLite binds '' and not NULL.
    const char* data = param.empty() ? "" : param.data();
    if (sqlite3_bind_text64(statement.get(), index++, data, param.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
      return std::unexpected(errorText(db));
    }
  }
  return {};
}

}  // namespace

Handle::Handle(std::string location, Closer closer)
    : location_(std::move(location)), closer_(std::move(closer)) {}

Handle::Handle(Handle&& other) noexcept
    : location_(std::move(other.location_)),
      closer_(std::move(other.closer_)),
      db_(std::exchange(other.db_, nullptr)) {}

Handle::~Handle() {
  // Every handler closes explicitly and reports the outcome; this only guards early exits.
  if (db_) sqlite3_close_v2(db_);
}

std::expected<sqlite3*, std::string> Handle::connection() {
  if (db_) return db_;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(location_.c_str(), &db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? errorText(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return std::unexpected(text);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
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
    return std::unexpected("the stored value is NULL and cannot be read as text");
  }
  const unsigned char* text = sqlite3_column_text(statement.get(), 0);
  int length = sqlite3_column_bytes(statement.get(), 0);
  if (!text) return std::unexpected(errorText(*db));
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
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(errorText(*db));
  return sqlite3_changes64(*db);
}

std::expected<void, std::string> Handle::insert(std::string_view user, std::string_view value) {
  auto ran = run("INSERT INTO passwords (key, value) VALUES (?, ?)", {user, value});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

std::expected<Changes, std::string> Handle::remove(std::string_view user, std::string_view value) {
  auto ran = run("DELETE FROM passwords WHERE key = ? AND value = ?", {user, value});
  if (!ran) return std::unexpected(ran.error());
  return Changes(*ran);
}

std::expected<Changes, std::string> Handle::update(std::string_view newValue, std::string_view user,
                                                   std::string_view value) {
  auto ran =
      run("UPDATE passwords SET value = ? WHERE key = ? AND value = ?", {newValue, user, value});
  if (!ran) return std::unexpected(ran.error());
  return Changes(*ran);
}

std::expected<void, std::string> Handle::close() {
  sqlite3* db = std::exchange(db_, nullptr);
  if (!db) return {};
  int rc = closer_(db);
  if (rc != SQLITE_OK) {
    std::string text = sqlite3_errcode(db) == rc ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // Whatever the closer left open is released once nothing uses it any more.
    sqlite3_close_v2(db);
    return std::unexpected(text);
  }
  return {};
}

Handle Store::get_db_connection() const {
  return Handle(location_);
}

}  // namespace credentials
