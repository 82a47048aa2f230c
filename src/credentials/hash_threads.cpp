#include "credentials/hash_threads.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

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

// How often a waiting caller looks at its hash's progress, and how long it gives a hash thread
// before judging whether the thread is getting its core.
constexpr auto kCheckEvery = 5ms;
constexpr auto kPatience = 20ms;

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
  clockid_t takerClock{};  // the CPU clock of the thread that took it, and its time then
  std::chrono::nanoseconds takerCpuAtStart{};
  std::optional<std::expected<std::string, std::string>> result;
};

class HashThreads {
 public:
  HashThreads(unsigned count, bool idleClass) : count_(count), free_(count) {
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

  unsigned busy() {
    std::lock_guard lock(mutex_);
    return count_ - free_;
  }

  // Queues job for a free thread; false when none is free.
  bool offer(const std::shared_ptr<Job>& job) {
    {
      std::lock_guard lock(mutex_);
      if (free_ == 0) return false;
      --free_;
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
      }
      auto result = compute(*job, ownClock);
      // Free before the caller learns the result, so that its next hash finds this thread.
      {
        std::lock_guard lock(mutex_);
        ++free_;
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
      job.takerCpuAtStart = cpuTime(ownClock);
    }
    return job.hash(job.pass, job.setting);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  const unsigned count_;
  unsigned free_;
  std::vector<clockid_t> clocks_;  // written before any thread can be asked for work
};

// Started once and never stopped: the threads live as long as the process, and a pool torn
// down at exit would pull the lock and queue away from threads still waiting on them.
std::atomic<HashThreads*> threads{nullptr};

// CPU time, at the moment a hash was handed over, of what decides whether it is starved.
struct Progress {
  Clock::time_point wall = Clock::now();
  std::chrono::nanoseconds process = cpuTime(CLOCK_PROCESS_CPUTIME_ID);
  std::chrono::nanoseconds hashThreads;
};

// Whether a hash (job, locked) is starved: it and this process's other work apart from hashing
// (pages, above all) have had less than half a core since it was handed over. A hash that
// waits while this process's page threads use the cores is not starved: that is pages first.
bool starved(const HashThreads& pool, const Progress& start, const Job& job) {
  const auto wall = Clock::now() - start.wall;
  if (wall < kPatience) return false;
  const auto otherWork =
      (cpuTime(CLOCK_PROCESS_CPUTIME_ID) - start.process) - (pool.cpu() - start.hashThreads);
  const auto ownHash =
      job.taken ? cpuTime(job.takerClock) - job.takerCpuAtStart : std::chrono::nanoseconds{};
  return otherWork + ownHash < wall / 2;
}

}  // namespace

void startHashThreads(unsigned count, bool idleClass) {
  if (count == 0 || threads.load() != nullptr) return;
  threads.store(
      new HashThreads(count, idleClass));  // NOLINT(cppcoreguidelines-owning-memory): lives on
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
  Progress start{.hashThreads = pool->cpu()};
  if (!pool->offer(job)) return hash(pass, setting);
  {
    std::unique_lock lock(job->mutex);
    for (;;) {
      if (auto& result = job->result; result.has_value()) return std::move(*result);
      if (starved(*pool, start, *job)) {
        job->abandoned = true;
        break;
      }
      job->finished.wait_for(lock, kCheckEvery);
    }
  }
  return hash(pass, setting);
}

}  // namespace credentials
