// What the metrics add to one request: the two clock reads that time it and the count of its
// reply (its route and status's counter and its duration histogram), as the server does them
// after each reply. From 1 to 8 threads, since every thread counts into the same series.
//
// Usage: bench_metrics [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "metrics/reply_count.h"

namespace {

const std::array<std::string, 3> kRoutes = {"GET /", "GET /signup", "POST /api/login"};

void replyMetrics(benchmark::State& bench) {
  std::size_t i = 0;
  for (auto _ : bench) {
    const auto started = std::chrono::steady_clock::now();
    const std::string& route = kRoutes[i++ % kRoutes.size()];
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    metrics::countReply(&route, 200, seconds);
  }
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
}
BENCHMARK(replyMetrics)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
