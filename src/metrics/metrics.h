// The service's metrics, as Prometheus reads them (its text exposition format): counters and
// histograms that requests add to, and the page /metrics renders from them.
//
// Every metric is a process-wide object made at start-up (or on first use) and never freed;
// adding to one is a relaxed atomic add, safe for concurrent use from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace metrics {

// Each metric keeps one copy per shard, each on a cache line of its own, and a thread adds to
// its own shard: threads that count every request on many cores would otherwise take the one
// line from each other at every request. Reading sums the shards.
inline constexpr std::size_t kShards = 8;
// The calling thread's shard, fixed for its life.
std::size_t threadShard();

class Counter {
 public:
  void add(std::uint64_t n = 1) {
    shards_[threadShard()].value.fetch_add(n, std::memory_order_relaxed);
  }
  std::uint64_t value() const;

 private:
  struct alignas(64) Shard {
    std::atomic<std::uint64_t> value{0};
  };
  std::array<Shard, kShards> shards_{};
};

// Seconds, counted into fixed buckets (upper bounds, each bucket also holding the ones below
// it when rendered, as Prometheus wants).
class Histogram {
 public:
  static constexpr std::array<double, 12> kBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                     0.05,   0.1,   0.25,   0.5,   1,    5};
  void observe(double seconds);
  // The cumulative counts per bound, the count and the sum.
  struct Snapshot {
    std::array<std::uint64_t, kBounds.size()> cumulative{};
    std::uint64_t count = 0;
    double sum = 0;
  };
  Snapshot snapshot() const;

 private:
  struct alignas(64) Shard {
    std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> buckets{};
    std::atomic<std::uint64_t> sumMicroseconds{0};
  };
  std::array<Shard, kShards> shards_{};
};

// A family of counters or histograms with one label; each label value's series is made on
// first use and kept. Finding a series takes a lock: callers that count on every request keep
// the pointer they got.
template <typename Metric>
class Family {
 public:
  Family(std::string name, std::string help, std::string label)
      : name_(std::move(name)), help_(std::move(help)), label_(std::move(label)) {}
  Metric& with(std::string_view value) {
    std::lock_guard lock(mutex_);
    for (auto& [v, metric] : series_) {
      if (v == value) return *metric;
    }
    series_.emplace_back(std::string(value), std::make_unique<Metric>());
    return *series_.back().second;
  }
  template <typename F>
  void each(F&& f) const {
    std::lock_guard lock(mutex_);
    for (const auto& [v, metric] : series_) f(v, *metric);
  }
  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  const std::string& label() const { return label_; }

 private:
  std::string name_, help_, label_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::unique_ptr<Metric>>> series_;
};

// What the service counts. Label values are fixed texts of the service's, or route names.
struct Service {
  Family<Counter> requests{"quillon_http_requests_total", "HTTP requests answered.",
                           "route_status"};
  Family<Histogram> requestSeconds{"quillon_http_request_duration_seconds",
                                   "Time from a request's header block to its reply's end.",
                                   "route"};
  Counter busy;  // 503 Server busy
  Family<Counter> signups{"quillon_signups_total", "Sign-ups by outcome.", "outcome"};
  Family<Counter> logins{"quillon_logins_total", "Log-ins by result.", "result"};
  Family<Counter> limited{"quillon_rate_limited_total", "Requests refused 429, by limit.", "limit"};
  Family<Counter> accountChanges{"quillon_account_changes_total",
                                 "Password changes and account deletions.", "change"};
  Counter captchas;
  Counter audioClips;
  Histogram bcryptSeconds;
  Counter bcryptFailures;
  Family<Counter> databaseErrors{"quillon_database_errors_total",
                                 "Failed statements on the credentials database.", "route"};
  Counter stateStoreErrors;
  Histogram databaseSeconds;    // one statement on the credentials database, connecting included
  Histogram stateStoreSeconds;  // one state-store call
  std::atomic<std::int64_t> openConnections{0};
  // Requests a worker pool has taken and not yet started: most often they wait behind hashes.
  std::atomic<std::int64_t> waitingForWorker{0};
};

// The process's metrics.
Service& service();

// Gauges read when the page is made (open connections, hash threads busy): name, help, value.
struct Gauge {
  std::string name;
  std::string help;
  std::function<double()> read;
};

// The page: every metric of service(), the gauges, and quillon_build_info with version.
std::string render(const std::vector<Gauge>& gauges, std::string_view version);

}  // namespace metrics
