// Single-thread costs behind POST /api/login: one bcrypt verification at cost 10, and one
// request's database work (open + connection settings + look-up + close) on a real file.
//
// Prints "verify_ms <median>" and "db_request_us <median>", for bench/login to read.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "credentials/password_hash.h"
#include "credentials/store.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts the runs' times and returns the middle one, so a few slow runs don't move the result. runs
// must be at least 1; the odd counts used here give a true middle, as with 21 runs, where index 10
// has ten times on each side.
template <typename F>
double medianSeconds(int runs, F&& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  // Hashed once, outside the timing, so that the 21 runs measure verification alone.
  auto stored = credentials::computeBcrypt(10, "correct horse battery staple");
  if (!stored) {
    std::fprintf(stderr, "hashing failed: %s\n", stored.error().c_str());
    return 1;
  }
  bool ok = true;
  double verify = medianSeconds(
      21, [&] { ok = ok && credentials::verifyBcrypt(*stored, "correct horse battery staple"); });

  namespace fs = std::filesystem;
  // The process id in the name keeps two runs at the same time off each other's file.
  fs::path db = fs::temp_directory_path() / ("quillon-bench-" + std::to_string(getpid()) + ".db");
  sqlite3* setup = nullptr;
  sqlite3_open(db.c_str(), &setup);
  sqlite3_exec(setup,
               "CREATE TABLE passwords (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
               "INSERT INTO passwords VALUES ('ann', 'bcrypt:x')",
               nullptr, nullptr, nullptr);
  sqlite3_close(setup);
  double request = medianSeconds(2001, [&] {
    credentials::Handle handle(db.string());
    // value_or turns a failed look-up into an absent row, so either one makes the comparison
    // false. After a failure the && skips the remaining work, which makes later times meaningless;
    // ok is therefore tested before anything is printed.
    ok = ok && handle.lookup("ann").value_or(std::nullopt) == "bcrypt:x";
    ok = ok && handle.close().has_value();
  });
  fs::remove(db);
  if (!ok) {
    std::fprintf(stderr, "a measured operation failed\n");
    return 1;
  }
  std::printf("verify_ms %.3f\ndb_request_us %.1f\n", verify * 1e3, request * 1e6);
  return 0;
}
