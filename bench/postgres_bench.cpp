// The time a request spends on PostgreSQL: waiting for a pooled connection plus running its
// statement, as the handlers see it through credentials::Handle. T threads share one pool of P
// connections (T = Quillon's workers, P its default pool) for S seconds; each thread looks up
// a row and changes its own row by compare-and-set, alternately.
//
// Usage: bench_postgres <connection string> <threads> <pool size> <seconds>
// The table passwords must exist; the rows bench.t<N> are written and removed.
// Prints "lookup_p50_us", "lookup_p99_us", "update_p50_us", "update_p99_us", "statements".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "credentials/store.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double>& micros, double p) {
  if (micros.empty()) return 0;
  std::sort(micros.begin(), micros.end());
  return micros[static_cast<std::size_t>(p * static_cast<double>(micros.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <connection string> <threads> <pool size> <seconds>\n",
                 argv[0]);
    return 2;
  }
  const int threads = std::atoi(argv[2]);
  const int poolSize = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  if (threads < 1 || poolSize < 1) {
    std::fprintf(stderr, "bad arguments: threads and pool size must be at least 1\n");
    return 2;
  }
  auto store = credentials::Store::postgres(argv[1], static_cast<std::size_t>(poolSize));

  std::vector<std::vector<double>> lookups(threads);
  std::vector<std::vector<double>> updates(threads);
  std::atomic<bool> failed = false;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const std::string key = "bench.t" + std::to_string(t);
      std::string value = "bcrypt:0";
      {
        credentials::Handle handle = store.get_db_connection();
        // A row left by an earlier run goes first.
        if (!handle.remove(key, value) || !handle.insert(key, value)) failed = true;
      }
      for (int i = 1; Clock::now() < end && !failed; ++i) {
        credentials::Handle handle = store.get_db_connection();
        auto start = Clock::now();
        auto found = handle.lookup(key);
        auto middle = Clock::now();
        std::string next = "bcrypt:" + std::to_string(i);
        auto changed = handle.update(next, key, value);
        auto stop = Clock::now();
        if (!found || *found != value || !changed || changed->rowsAffected().value_or(0) != 1) {
          failed = true;
          break;
        }
        value = next;
        lookups[t].push_back(std::chrono::duration<double, std::micro>(middle - start).count());
        updates[t].push_back(std::chrono::duration<double, std::micro>(stop - middle).count());
      }
      credentials::Handle handle = store.get_db_connection();
      if (!handle.remove(key, value)) failed = true;
    });
  }
  for (auto& thread : pool) thread.join();
  if (failed) {
    std::fprintf(stderr, "a statement failed or gave an unexpected result\n");
    return 1;
  }
  std::vector<double> allLookups;
  std::vector<double> allUpdates;
  for (int t = 0; t < threads; ++t) {
    allLookups.insert(allLookups.end(), lookups[t].begin(), lookups[t].end());
    allUpdates.insert(allUpdates.end(), updates[t].begin(), updates[t].end());
  }
  std::printf("statements %zu\n", allLookups.size() + allUpdates.size());
  std::printf("lookup_p50_us %.1f\nlookup_p99_us %.1f\n", percentile(allLookups, 0.5),
              percentile(allLookups, 0.99));
  std::printf("update_p50_us %.1f\nupdate_p99_us %.1f\n", percentile(allUpdates, 0.5),
              percentile(allUpdates, 0.99));
  return 0;
}
