// A private PostgreSQL server for tests: initdb into a temporary directory, a unix socket there
// and no TCP port, durability off. PostgreSQL refuses to run as root, so under root the server
// runs as the system user quillon-test (created when missing), as the black-box tests' server
// does. One test only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

class PostgresServer {
 public:
  // Creates the cluster in dir (which it empties) and starts it, waiting until it accepts
  // connections; throws with the server's log when it does not come up.
  explicit PostgresServer(std::filesystem::path dir);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // A libpq connection string for database as the trusted superuser.
  std::string conninfo(const std::string& database = "postgres") const;

 private:
  // Starts argv as the server's user, its stdout and stderr appended to the log.
  pid_t spawn(const std::vector<std::string>& argv) const;
  std::string log() const;

  std::filesystem::path dir_;
  uid_t uid_;
  gid_t gid_;
  pid_t pid_ = -1;
};
