// Cost of one state-store call: take() on a rate-limit bucket and spendChallenge() of a fresh
// challenge, in-process and on Redis, from 1 and 8 threads; and challengeKey alone.
//
// Usage: bench_state [Google Benchmark flags] [redis address ...]   (bench/state starts a
// private redis-server and passes its unix-socket and TCP addresses).
#include <benchmark/benchmark.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "state/memory_store.h"
#include "state/store.h"

namespace {

using namespace std::chrono_literals;

// Time that runs a thousand times fast, so that the spent challenges of a long run expire as
// they would in a short one and the store is measured in its steady state (insert + sweep)
// rather than growing without end.
std::chrono::steady_clock::time_point fastClock() {
  auto real = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::steady_clock::time_point(real * 1000);
}

// The deadline a request's first call gets: reading the clock is part of what a call costs.
state::Deadline requestDeadline() {
  return std::chrono::steady_clock::now() + state::Budget::kPerRequest;
}

// Each thread its own clients, so threads meet only on shard locks, as distinct clients do.
void takeBench(benchmark::State& bench, state::StateStore* store) {
  std::vector<std::string> keys;
  for (int i = 0; i < 1024; ++i) {
    keys.push_back("203.0.113." + std::to_string(bench.thread_index()) + "-" + std::to_string(i));
  }
  std::size_t i = 0, refused = 0;
  for (auto _ : bench) {
    auto taken = store->take(keys[i++ % keys.size()], {60, 60}, requestDeadline());
    if (!taken) {
      bench.SkipWithError(taken.error().c_str());
      break;
    }
    refused += !taken->allowed;
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
  bench.counters["refused"] =
      benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgIterations);
}

std::atomic<std::uint64_t> nextChallenge{0};

void spendBench(benchmark::State& bench, state::StateStore* store) {
  // A key of challengeKey's length, with a counter written into it.
  std::string key = state::challengeKey("bench");
  char* digits = key.data() + 14;
  std::uint64_t base = nextChallenge.fetch_add(std::uint64_t{1} << 40);
  std::uint64_t n = base;
  for (auto _ : bench) {
    std::to_chars(digits, digits + 20, ++n);
    auto spent = store->spendChallenge(key, 1s, requestDeadline());
    if (!spent || !*spent) {
      bench.SkipWithError(spent ? "a fresh challenge was spent already" : spent.error().c_str());
      break;
    }
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
}

void challengeKeyBench(benchmark::State& bench) {
  std::string token(512, 'x');  // a form token's length
  for (auto _ : bench) benchmark::DoNotOptimize(state::challengeKey(token));
}

void add(const std::string& name, void (*body)(benchmark::State&, state::StateStore*),
         state::StateStore* store) {
  for (int threads : {1, 8}) {
    benchmark::RegisterBenchmark(name.c_str(), body, store)->Threads(threads)->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::unique_ptr<state::StateStore>> stores;
  stores.push_back(std::make_unique<state::MemoryStore>());
  add("take/memory", takeBench, stores.back().get());
  stores.push_back(std::make_unique<state::MemoryStore>(fastClock));
  add("spend/memory", spendBench, stores.back().get());
  for (int i = 1; i < argc; ++i) {
    auto store = state::openStateStore(argv[i]);
    if (!store) {
      std::fprintf(stderr, "%s\n", store.error().c_str());
      return 1;
    }
    stores.push_back(std::move(*store));
    std::string where = std::string(argv[i]).starts_with("unix:") ? "unix" : "tcp";
    add("take/redis-" + where, takeBench, stores.back().get());
    add("spend/redis-" + where, spendBench, stores.back().get());
  }
  benchmark::RegisterBenchmark("challengeKey", challengeKeyBench);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
