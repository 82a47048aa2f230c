#include "credentials/hash_threads.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace credentials {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a waiting caller looks at its hash's progress, and how long it gives the hash
// threads before judging whether they are getting their cores (at least a quota's period).
constexpr auto kCheckEvery = 5ms;
constexpr auto kPatience = 20ms;

// Hashes that may wait for a hash thread, per thread: with a hash at about 50 ms, a wait of a
// few hundred milliseconds at most, as a worker pool admits. Past it the caller computes its
// hash itself. (The workers, one hash each, never fill it while every thread serves.)
constexpr size_t kWaitingPerThread = 8;

std::chrono::nanoseconds cpuTime(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return {};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// One hash handed to the threads. Shared by the caller and the thread that takes it, so that a
// caller that gives up on it may leave while the thread finishes.
struct Job {
  Job(HashFunction hash, std::string_view pass, std::string_view setting)
      : hash(hash), pass(pass), setting(setting) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() { OPENSSL_cleanse(pass.data(), pass.size()); }

  HashFunction hash;
  std::string pass;
  std::string setting;

  std::mutex mutex;
  std::condition_variable finished;
  bool abandoned = false;  // the caller computes it itself
  bool taken = false;
  clockid_t takerClock{};  // the CPU clock of the thread that took it
  std::optional<std::expected<std::string, std::string>> result;
};

class HashThreads {
 public:
  HashThreads(unsigned count, bool idleClass, CoreShare share)
      : count_(count),
        share_(std::clamp(share.ofACore, 0.01, 1.0)),
        patience_(std::max<Clock::duration>(kPatience, share.quotaPeriod)) {
    for (unsigned i = 0; i < count; ++i) {
      std::thread thread([this, idleClass] { run(idleClass); });
      clockid_t clock{};
      if (pthread_getcpuclockid(thread.native_handle(), &clock) == 0) clocks_.push_back(clock);
      thread.detach();
    }
  }

  // The CPU time all hash threads have had.
  std::chrono::nanoseconds cpu() const {
    std::chrono::nanoseconds total{};
    for (clockid_t clock : clocks_) total += cpuTime(clock);
    return total;
  }

  // The least of a core a thread with a hash gets when it is not starved: half its share; and
  // the least of a core all threads together get then, when one of them may take a hash that
  // waits.
  double leastForOne() const { return share_ / 2; }
  double leastForAll() const { return std::min(1.0, share_ * count_) / 2; }
  Clock::duration patience() const { return patience_; }

  unsigned busy() {
    std::lock_guard lock(mutex_);
    return computing_;
  }

  // Queues job for the next thread that is free; false when the queue is full.
  bool offer(const std::shared_ptr<Job>& job) {
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() >= kWaitingPerThread * count_) return false;
      queue_.push_back(job);
    }
    wake_.notify_one();
    return true;
  }

 private:
  void run(bool idleClass) {
    pthread_setname_np(pthread_self(), "quillon-hash");
    if (idleClass) {
      sched_param none{};
      (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
    }
    clockid_t ownClock{};
    (void)pthread_getcpuclockid(pthread_self(), &ownClock);
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
        ++computing_;
      }
      auto result = compute(*job, ownClock);
      {
        std::lock_guard lock(mutex_);
        --computing_;
      }
      if (result) {
        {
          std::lock_guard lock(job->mutex);
          job->result = std::move(*result);
        }
        job->finished.notify_all();
      }
    }
  }

  // The hash of job, or nothing when its caller has given up on it before it was taken.
  static std::optional<std::expected<std::string, std::string>> compute(Job& job,
                                                                        clockid_t ownClock) {
    {
      std::lock_guard lock(job.mutex);
      if (job.abandoned) return std::nullopt;
      job.taken = true;
      job.takerClock = ownClock;
    }
    return job.hash(job.pass, job.setting);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  const unsigned count_;
  const double share_;
  const Clock::duration patience_;
  unsigned computing_ = 0;
  std::vector<clockid_t> clocks_;  // written before any thread can be asked for work
};

// Started once and never stopped: the threads live as long as the process, and a pool torn
// down at exit would pull the lock and queue away from threads still waiting on them.
std::atomic<HashThreads*> threads{nullptr};

// The clocks that judge a hash's progress, read when it was queued, and again when a thread
// took it.
struct Progress {
  Progress(const HashThreads& pool, std::optional<clockid_t> taker)
      : hashThreads(pool.cpu()), taker(taker ? cpuTime(*taker) : std::chrono::nanoseconds{}) {}

  Clock::time_point wall = Clock::now();
  std::chrono::nanoseconds process = cpuTime(CLOCK_PROCESS_CPUTIME_ID);
  std::chrono::nanoseconds hashThreads;
  std::chrono::nanoseconds taker;
};

// Whether a hash (job, locked) is starved: the hashing that brings it on and this process's
// other work (pages, above all) have had less than half their share of a core since the clocks
// were read. While it waits, that hashing is every hash thread's, which brings its turn; once
// taken, its own thread's. A hash that waits while this process's page threads use the cores
// is not starved: that is pages first.
bool starved(const HashThreads& pool, const Progress& since, const Job& job) {
  const auto wall = Clock::now() - since.wall;
  if (wall < pool.patience()) return false;
  const auto allHashing = pool.cpu() - since.hashThreads;
  const auto otherWork = (cpuTime(CLOCK_PROCESS_CPUTIME_ID) - since.process) - allHashing;
  const auto hashing = job.taken ? cpuTime(job.takerClock) - since.taker : allHashing;
  const double least = job.taken ? pool.leastForOne() : pool.leastForAll();
  return std::chrono::duration<double>(otherWork + hashing) <
         std::chrono::duration<double>(wall) * least;
}

}  // namespace

void startHashThreads(unsigned count, bool idleClass, CoreShare share) {
  if (count == 0 || threads.load() != nullptr) return;
  auto* pool = new HashThreads(count, idleClass, share);  // NOLINT(cppcoreguidelines-owning-memory)
  threads.store(pool);
}

unsigned busyHashThreads() {
  HashThreads* pool = threads.load();
  return pool == nullptr ? 0 : pool->busy();
}

std::expected<std::string, std::string> hashYieldingToPages(HashFunction hash,
                                                            std::string_view pass,
                                                            std::string_view setting) {
  HashThreads* pool = threads.load();
  if (pool == nullptr) return hash(pass, setting);
  auto job = std::make_shared<Job>(hash, pass, setting);
  Progress since(*pool, std::nullopt);
  if (!pool->offer(job)) return hash(pass, setting);
  {
    std::unique_lock lock(job->mutex);
    bool waiting = true;
    for (;;) {
      if (auto& result = job->result; result.has_value()) return std::move(*result);
      if (waiting && job->taken) {
        // Its turn has come: from here on, its own thread's progress counts.
        waiting = false;
        since = Progress(*pool, job->takerClock);
      }
      if (starved(*pool, since, *job)) {
        job->abandoned = true;
        break;
      }
      job->finished.wait_for(lock, kCheckEvery);
    }
  }
  return hash(pass, setting);
}

}  // namespace credentials
