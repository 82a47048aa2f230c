/*
 * Runs a throwaway PostgreSQL server as a child process for as long as one object lives. The
 * constructor picks a user and the binaries, hands the directory to that user, lets initdb finish,
 * then starts postgres and polls until it answers. Both programs start through spawn, which gives
 * up root in the child and appends their output to one log, and the constructor's later errors
 * quote that log. The order is fixed: the directory must belong to the server's user before initdb
 * writes there, and the cluster must exist before postgres opens it. The destructor stops the
 * process before it deletes the files.
 */
#include "postgres_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr const char* kTestUser = "quillon-test";
constexpr const char* kSuperuser = "quillon";

// The newest installed version's directory of initdb and postgres.
fs::path serverBinaries() {
  fs::path best;
  int bestVersion = -1;
  std::error_code error;
  // With the error code a missing directory gives an empty loop instead of an exception, so it
  // ends in the "not installed" message below.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
    const std::string name = entry.path().filename().string();
    // Only names made of digits reach std::stoi, which throws on a word. Versions then compare as
    // numbers: 16 beats 9, which sorting the names would not give.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!fs::exists(entry.path() / "bin" / "initdb")) continue;
    if (int version = std::stoi(name); version > bestVersion) {
      bestVersion = version;
      best = entry.path() / "bin";
    }
  }
  if (best.empty()) {
    throw std::runtime_error("PostgreSQL is not installed (scripts/install-deps test installs it)");
  }
  return best;
}

// The user the server runs as: ours, or quillon-test's under root.
std::pair<uid_t, gid_t> serverUser() {
  if (getuid() != 0) return {getuid(), getgid()};
  const passwd* entry = getpwnam(kTestUser);
  if (entry == nullptr) {
    const std::string add = std::string(
                                "useradd --system --no-create-home --shell "
                                "/usr/sbin/nologin ") +
                            kTestUser;
    // The assignment looks the user up again after useradd, so entry is not null past this block.
    if (std::system(add.c_str()) != 0 || (entry = getpwnam(kTestUser)) == nullptr) {
      throw std::runtime_error(std::string("cannot create the user ") + kTestUser);
    }
  }
  return {entry->pw_uid, entry->pw_gid};
}

// A child killed by a signal gives 128 plus the signal's number, as in a shell: SIGKILL, 9, gives
// 137. A killed initdb is therefore not taken for a success.
int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

PostgresServer::PostgresServer(fs::path dir) : dir_(std::move(dir)) {
  std::tie(uid_, gid_) = serverUser();
  const fs::path bin = serverBinaries();
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  // Under root the new directory belongs to root, and initdb, running as the other user, could not
  // create data in it.
  if (chown(dir_.c_str(), uid_, gid_) != 0) {
    throw std::runtime_error("cannot give " + dir_.string() + " to the server's user");
  }
  const std::string data = (dir_ / "data").string();
  if (waitFor(spawn({(bin / "initdb").string(), "-D", data, "-U", kSuperuser, "--auth-local=trust",
                     "--auth-host=reject", "-E", "UTF8", "--no-locale", "--no-sync"})) != 0) {
    throw std::runtime_error("initdb failed: " + log());
  }
  // Durability off: a test never survives a machine crash, and fsync costs seconds.
  pid_ = spawn({(bin / "postgres").string(), "-D", data, "-k", dir_.string(), "-c",
                "listen_addresses=", "-c", "max_connections=100", "-c", "fsync=off", "-c",
                "synchronous_commit=off", "-c", "full_page_writes=off"});
  const std::string info = conninfo();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (PQping(info.c_str()) == PQPING_OK) return;
    int status = 0;
    // WNOHANG returns at once, with the pid only when postgres has already ended, so a server that
    // fails at startup is reported without using up the 30 seconds.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("postgres exited: " + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("postgres did not come up: " + log());
}

PostgresServer::~PostgresServer() {
  if (pid_ > 0) {
    kill(pid_, SIGINT);  // the fast shutdown: it ends every session instead of waiting for it
    // Waiting comes before the removal, or the server could still be writing files into the
    // directory being deleted.
    waitFor(pid_);
  }
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

// libpq takes a host that starts with a slash as the directory of a unix socket, so dir_ must be
// absolute; it is the directory given to postgres with -k.
std::string PostgresServer::conninfo(const std::string& database) const {
  return "host=" + dir_.string() + " dbname=" + database + " user=" + kSuperuser;
}

pid_t PostgresServer::spawn(const std::vector<std::string>& argv) const {
  const std::string logPath = (dir_ / "postgres.log").string();
  // Made before the fork: the child of a threaded process may not allocate.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  // The child must not return into the test program, so each path here ends in execv or _exit,
  // which skips the exit handlers and buffers copied from the parent.
  if (pid == 0) {
    const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    // The user id goes last: once setuid has given up root, setgroups and setgid would be refused.
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) {
      _exit(126);
    }
    // A test that crashes leaves no server behind: SIGINT is the fast shutdown. Set after
    // setuid, which clears it.
    if (prctl(PR_SET_PDEATHSIG, SIGINT) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// A log that was never created reads as empty text, so the message being built still gets thrown.
std::string PostgresServer::log() const {
  std::ifstream in(dir_ / "postgres.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
