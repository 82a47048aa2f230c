/*
 * Runs SQL statements on PostgreSQL over libpq connections that are opened on demand and reused.
 * Both run and rows go through execute, which binds the parameters, borrows a connection from
 * acquire, passes a successful result to the caller's read function and hands the connection to
 * release. The mutex guards the idle list and the count of open connections, and a condition
 * variable wakes callers waiting for either to change. Failures travel back as text, copied before
 * the result or connection it came from is let go.
 */
#include "credentials/postgres.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace credentials {
namespace {

// The type of every parameter: text, sent with its length so that nothing stops at a byte.
constexpr Oid kTextOid = 25;
constexpr int kMaxParams = 8;

// libpq's messages span lines ("...failed: FATAL:  ...\n"); a log line is one line.
std::string oneLine(std::string_view text) {
  // A run of blanks is only remembered, and written as one space when another character follows,
  // so blanks at either end vanish: "FATAL:  no\n" becomes "FATAL: no".
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::string connectionError(pg_conn* conn) {
  return oneLine(PQerrorMessage(conn));
}

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The server's own message ("relation \"passwords\" does not exist"), else libpq's.
std::string resultError(pg_conn* conn, const PGresult* result) {
  // The field is null when libpq made the error result itself, and there is no result at all when
  // it could not send or ran out of memory; both fall back to the connection's message.
  if (result) {
    if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) {
      return oneLine(primary);
    }
  }
  return connectionError(conn);
}

// An idle connection has nothing to read: anything there is the server's farewell (a restart,
// an administrator's terminate) or the end of the socket.
bool stillUsable(pg_conn* conn) {
  if (PQstatus(conn) != CONNECTION_OK) return false;
  pollfd fd{.fd = PQsocket(conn), .events = POLLIN, .revents = 0};
  if (fd.fd < 0) return false;
  // With a timeout of 0 poll only looks and never blocks, which matters because acquire calls this
  // with the pool's mutex held.
  if (poll(&fd, 1, 0) == 0) return true;
  return PQconsumeInput(conn) == 1 && PQstatus(conn) == CONNECTION_OK &&
         (fd.revents & (POLLHUP | POLLERR)) == 0;
}

// SQLSTATE unique_violation.
constexpr std::string_view kUniqueViolation = "23505";

}  // namespace

// Opens nothing yet: the first statement does. A size of 0 becomes 1, since with no slots every
// acquire would wait and time out.
PostgresPool::PostgresPool(std::string conninfo, std::size_t size, std::chrono::milliseconds wait)
    : conninfo_(std::move(conninfo)), size_(std::max<std::size_t>(size, 1)), wait_(wait) {}

// Closes idle connections only and takes no lock, so every statement must have ended before the
// pool is destroyed.
PostgresPool::~PostgresPool() {
  for (pg_conn* conn : idle_) PQfinish(conn);
}

std::size_t PostgresPool::openConnections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::expected<pg_conn*, std::string> PostgresPool::connect() const {
  // connect_timeout first, so that one given in the connection string wins.
  const std::array<const char*, 4> keys{"connect_timeout", "fallback_application_name", "dbname",
                                        nullptr};
  const std::array<const char*, 4> values{"5", "quillon", conninfo_.c_str(), nullptr};
  // The final 1 makes libpq expand the dbname value as a connection string or URI; otherwise the
  // whole text would be a database name.
  pg_conn* conn = PQconnectdbParams(keys.data(), values.data(), 1);
  if (conn == nullptr) return std::unexpected("out of memory");
  if (PQstatus(conn) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish, which a failed
    // connection needs too.
    std::string text = connectionError(conn);
    PQfinish(conn);
    return std::unexpected(text);
  }
  return conn;
}

std::expected<pg_conn*, std::string> PostgresPool::acquire() {
  const auto deadline = std::chrono::steady_clock::now() + wait_;
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!idle_.empty()) {
      pg_conn* conn = idle_.back();
      idle_.pop_back();
      if (stillUsable(conn)) return conn;
      --open_;
      PQfinish(conn);
    }
    if (open_ < size_) break;
    // A timeout alone is not failure: if a connection or slot came free just at the deadline, the
    // loop goes round and takes it.
    if (freed_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        open_ >= size_) {
      return std::unexpected("timed out waiting for a database connection");
    }
  }
  // The slot is claimed before unlocking, so callers connecting at the same time cannot pass size_
  // together. Connecting is slow and runs unlocked, letting others release meanwhile; wait_ does
  // not cover it. On failure the slot goes back and one waiter is woken to try it.
  ++open_;
  lock.unlock();
  auto conn = connect();
  if (!conn) {
    lock.lock();
    --open_;
    lock.unlock();
    freed_.notify_one();
  }
  return conn;
}

void PostgresPool::release(pg_conn* conn) {
  // A connection left inside a transaction is dropped too, so the next statement never runs in it.
  const bool keep = PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE;
  {
    std::lock_guard lock(mutex_);
    if (keep) {
      idle_.push_back(conn);
    } else {
      --open_;
    }
  }
  // A failed connection is never handed out again; its slot opens a fresh one.
  if (!keep) PQfinish(conn);
  freed_.notify_one();
}

std::expected<void, std::string> PostgresPool::execute(
    const char* sql, std::initializer_list<std::string_view> params,
    const std::function<std::expected<void, std::string>(pg_result*)>& read) {
  std::array<const char*, kMaxParams> data{};
  std::array<int, kMaxParams> lengths{};
  std::array<int, kMaxParams> formats{};
  std::array<Oid, kMaxParams> types{};
  if (params.size() > kMaxParams) return std::unexpected("too many parameters");
  int n = 0;
  for (std::string_view param : params) {
    // A non-null pointer even for an empty text: a null one would bind NULL.
    data[n] = param.empty() ? "" : param.data();
    lengths[n] = static_cast<int>(param.size());
    // Format 1 is binary, which for text is the bytes themselves; libpq ignores the length of a
    // text-format parameter and reads up to its NUL.
    formats[n] = 1;
    types[n] = kTextOid;
    ++n;
  }

  auto conn = acquire();
  if (!conn) return std::unexpected(conn.error());
  Result result(
      PQexecParams(*conn, sql, n, types.data(), data.data(), lengths.data(), formats.data(), 0));
  std::expected<void, std::string> out;
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    if (state != nullptr && std::string_view(state) == kUniqueViolation) {
      out = std::unexpected(std::string(kKeyTakenError));
    } else {
      out = std::unexpected(resultError(*conn, result.get()));
    }
  } else {
    // What read wants to keep it must copy, because the result is cleared right after.
    out = read(result.get());
  }
  result.reset();
  release(*conn);
  return out;
}

std::expected<PostgresResult, std::string> PostgresPool::run(
    const char* sql, std::initializer_list<std::string_view> params) {
  PostgresResult got;
  auto ran = execute(sql, params, [&got](PGresult* result) -> std::expected<void, std::string> {
    got.count = PQcmdTuples(result);
    if (PQntuples(result) > 0 && PQnfields(result) > 0) {
      // PQgetvalue gives an empty string for NULL, so without this test NULL would pass for an
      // empty stored value.
      if (PQgetisnull(result, 0, 0)) return std::unexpected(std::string(kNullValueError));
      got.value.emplace(PQgetvalue(result, 0, 0),
                        static_cast<std::size_t>(PQgetlength(result, 0, 0)));
    }
    return {};
  });
  if (!ran) return std::unexpected(ran.error());
  return got;
}

std::expected<PostgresRows, std::string> PostgresPool::rows(
    const char* sql, std::initializer_list<std::string_view> params) {
  PostgresRows got;
  auto ran = execute(sql, params, [&got](PGresult* result) -> std::expected<void, std::string> {
    const int columns = PQnfields(result);
    for (int row = 0; row < PQntuples(result); ++row) {
      std::vector<std::string>& out = got.emplace_back();
      for (int column = 0; column < columns; ++column) {
        out.emplace_back(PQgetvalue(result, row, column),
                         static_cast<std::size_t>(PQgetlength(result, row, column)));
      }
    }
    return {};
  });
  if (!ran) return std::unexpected(ran.error());
  return got;
}

}  // namespace credentials
