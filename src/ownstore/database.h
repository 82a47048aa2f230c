// Where Quillon keeps its own data: a SQLite file of its own, or its own tables in the
// PostgreSQL database of the credentials. One runner for both, so that each statement is
// written once ($1, $2, ... in the order they first appear; both engines read them).
//
// Copies share one pool and one "schema is there" flag; safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/postgres.h"

namespace ownstore {

// Every row of a statement's result, each column as text.
using Rows = std::vector<std::vector<std::string>>;

class Database {
 public:
  // A SQLite file at path, made with the tables on the first statement that writes.
  static Database sqlite(std::string path);
  // The tables quillon_pending and quillon_invites in the pool's database, made by the first
  // write that finds them missing.
  static Database postgres(std::shared_ptr<credentials::PostgresPool> pool);

  // Runs one statement with params bound as text. Read: a statement that needs no tables
  // made; where they (or the SQLite file) do not exist yet it gives no rows and makes
  // nothing, as nothing has been kept there. Write makes them first.
  enum class Access { Read, Write };
  std::expected<Rows, std::string> run(Access access, const char* sql,
                                       std::initializer_list<std::string_view> params) const;

 private:
  Database() = default;
  // Whether both tables are there, after making them for a write.
  std::expected<bool, std::string> postgresTables(Access access) const;

  std::string path_;
  std::shared_ptr<credentials::PostgresPool> pool_;
  std::shared_ptr<std::atomic<bool>> tablesMade_ = std::make_shared<std::atomic<bool>>(false);
};

// A whole-number column as the statement runner hands it back (text); 0 when it is not one.
std::int64_t columnNumber(const std::string& text);

}  // namespace ownstore
