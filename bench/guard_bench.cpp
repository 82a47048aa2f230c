// Cost of the request guard's check on one request, as a handler calls it: the client's bucket
// key from the peer and the forwarding headers, the take, and for a refused request the 429
// reply. In-process and on Redis; from 1 and 8 threads.
//
// Usage: bench_guard [Google Benchmark flags] [redis address for admitted, for limited]
// (bench/guard starts a private redis-server and passes two databases on its unix socket, so
// that the two rates never meet in one bucket).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "accounts/guard.h"
#include "config/config.h"
#include "state/memory_store.h"

namespace {

// A request as a trusted proxy forwards it: peer 127.0.0.1, the client in X-Forwarded-For.
http::Request forwarded(int thread, int client) {
  http::Request request;
  request.peer = http::PeerAddress{.v6 = false, .bytes = {127, 0, 0, 1}};
  request.headers = {
      {"Host", "accounts.example"},
      {"User-Agent", "bench"},
      {"X-Forwarded-For", "198.51." + std::to_string(thread) + "." + std::to_string(client)}};
  return request;
}

// limited: every client's bucket is drained first, so each request is refused (429);
// otherwise the limit never refuses and the request is admitted after its take.
void admitBench(benchmark::State& bench, const accounts::Guard* guard, bool limited) {
  std::vector<http::Request> requests;
  for (int i = 0; i < 200; ++i) requests.push_back(forwarded(bench.thread_index(), i));
  if (limited) {
    for (const auto& request : requests) {
      http::Response response;
      http::Context ctx(request, response);
      state::Budget budget;
      guard->admit(ctx, budget, accounts::Guard::Limit::Login);
    }
  }
  std::size_t i = 0, refused = 0;
  for (auto _ : bench) {
    http::Response response;
    http::Context ctx(requests[i++ % requests.size()], response);
    state::Budget budget;
    refused += !guard->admit(ctx, budget, accounts::Guard::Limit::Login);
    benchmark::DoNotOptimize(response);
  }
  auto expected = static_cast<std::size_t>(limited ? bench.iterations() : 0);
  if (refused != expected) bench.SkipWithError("unexpected outcome");
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()));
}

void bucketKeyBench(benchmark::State& bench, const accounts::Guard* guard) {
  http::Request request = forwarded(0, 1);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(accounts::clientBucket("login", guard->settings(), request));
  }
}

std::unique_ptr<accounts::Guard> guardOn(std::unique_ptr<state::StateStore> store,
                                         abuse::Rate rate) {
  accounts::GuardSettings settings =
      accounts::readGuardSettings(config::parseConfig("config.json", "{}", {}).value()).value();
  settings.loginRate = rate;
  return std::make_unique<accounts::Guard>(settings, std::move(store));
}

void add(const std::string& name, const accounts::Guard* guard, bool limited) {
  for (int threads : {1, 8}) {
    benchmark::RegisterBenchmark(name.c_str(), admitBench, guard, limited)
        ->Threads(threads)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  constexpr abuse::Rate kDrained{1, 86400}, kNeverRefuses{4000000000u, 1}, kOff{0, 1};
  std::vector<std::unique_ptr<accounts::Guard>> guards;
  auto memory = [] { return std::make_unique<state::MemoryStore>(); };
  guards.push_back(guardOn(memory(), kOff));
  add("off", guards.back().get(), false);
  guards.push_back(guardOn(memory(), kNeverRefuses));
  add("admitted/memory", guards.back().get(), false);
  guards.push_back(guardOn(memory(), kDrained));
  add("limited/memory", guards.back().get(), true);
  benchmark::RegisterBenchmark("bucketKey", bucketKeyBench, guards.back().get());
  if (argc > 2) {
    int i = 1;
    for (auto [name, rate, limited] : {std::tuple{"admitted/redis", kNeverRefuses, false},
                                       std::tuple{"limited/redis", kDrained, true}}) {
      auto store = state::openStateStore(argv[i++]);
      if (!store) {
        std::fprintf(stderr, "%s\n", store.error().c_str());
        return 1;
      }
      guards.push_back(guardOn(std::move(*store), rate));
      add(name, guards.back().get(), limited);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
