// The PostgreSQL connection pool shared by many threads, against a real server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "credentials/postgres.h"
#include "postgres_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Round after round, more threads than the pool has connections each run a statement at the
// same moment, on a new pool every few rounds so that pools keep filling up. A connection
// handed to two threads at once garbles or fails a statement (each must see its own parameter
// back), and a pool that lets its count run over opens more backends than its size.
TEST(PostgresPoolTest, ThreadsReleasedTogetherShareItsConnectionsWithoutOverrunningIt) {
  PostgresServer server(fs::temp_directory_path() / ("qpg-" + std::to_string(getpid())));
  constexpr std::size_t kSize = 4;
  constexpr int kThreads = 16, kPools = 100, kRoundsPerPool = 3;
  auto newPool = [&] {
    return std::make_unique<credentials::PostgresPool>(server.conninfo(), kSize, 5s);
  };

  std::unique_ptr<credentials::PostgresPool> pool = newPool();
  std::mutex seenMutex;
  std::set<std::string> backends;  // that the current pool's statements ran on
  std::size_t mostBackends = 0;    // of any one pool
  std::vector<std::string> wrong;  // the first few statements that did not come back right
  std::atomic<std::size_t> mostOpen{0};
  // Set in a round, seen by every thread after the next barrier: all stop together.
  std::atomic<bool> failed{false};
  auto endPool = [&] {
    mostBackends = std::max(mostBackends, backends.size());
    backends.clear();
  };
  // Runs between two rounds, while no thread uses the pool.
  int round = 0;
  std::barrier step(kThreads, [&]() noexcept {
    if (round > 0 && round % kRoundsPerPool == 0) {
      endPool();
      pool = newPool();
    }
    ++round;
  });

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kPools * kRoundsPerPool; ++r) {
        step.arrive_and_wait();
        if (failed) return;
        const std::string mine = std::to_string(t) + "/" + std::to_string(r);
        auto got = pool->run("SELECT pg_backend_pid()::text || ' ' || $1::text", {mine});
        std::size_t open = pool->openConnections();
        for (std::size_t most = mostOpen;
             open > most && !mostOpen.compare_exchange_weak(most, open);) {
        }
        std::lock_guard lock(seenMutex);
        const std::string value = got && got->value ? *got->value : "";
        const std::size_t space = value.find(' ');
        if (space == std::string::npos || value.substr(space + 1) != mine) {
          if (wrong.size() < 5) wrong.push_back(mine + ": " + (got ? value : got.error()));
          failed = true;
          continue;
        }
        backends.insert(value.substr(0, space));
      }
    });
  }
  {
    // A connection read by two threads can leave one waiting for good on a reply the other
    // took: that is a failure too, not a test that never ends.
    std::future<void> joined = std::async(std::launch::async, [&] {
      for (auto& thread : threads) thread.join();
    });
    if (joined.wait_for(60s) != std::future_status::ready) {
      std::fprintf(stderr, "statements still waiting after 60 s\n");
      std::abort();
    }
  }
  endPool();

  EXPECT_EQ(wrong, std::vector<std::string>{});
  EXPECT_LE(mostBackends, kSize);
  EXPECT_LE(mostOpen.load(), kSize);
}

}  // namespace
