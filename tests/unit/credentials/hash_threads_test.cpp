// Where hashes run: on the idle-class hash threads while they get their cores, else on the
// caller. Each test runs in a process of its own (one CTest entry each), so each starts its own
// threads.
#include "credentials/hash_threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "credentials/password_hash.h"

namespace {

using namespace std::chrono_literals;

std::atomic<bool> sleepOnHashThreads{false};

// The name and class of the thread it runs on; on a hash thread, it may first sleep, making no
// progress, as a hash thread does whose core something else keeps busy.
std::expected<std::string, std::string> whereItRan(std::string_view, std::string_view) {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  if (std::string_view(name) == "quillon-hash" && sleepOnHashThreads) {
    std::this_thread::sleep_for(300ms);
  }
  return std::string(name) + (sched_getscheduler(0) == SCHED_IDLE ? " idle" : " normal");
}

std::atomic<int> pauseOnHashThreadsMs{0};

// As whereItRan, pausing first on a hash thread for pauseOnHashThreadsMs.
std::expected<std::string, std::string> pauseThenSayWhere(std::string_view, std::string_view) {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  if (std::string_view(name) == "quillon-hash") {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseOnHashThreadsMs.load()));
  }
  return whereItRan("", "");
}

std::atomic<int> computed{0};

// Where it ran, after 30 ms of CPU time on its thread: a hash long enough for others to
// arrive while it runs. Counts each time it is computed.
std::expected<std::string, std::string> burnThenSayWhere(std::string_view, std::string_view) {
  ++computed;
  timespec start{};
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  do {
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 30000000L);
  return whereItRan("", "");
}

std::atomic<int> onHashThreads{0};

// The pass and the setting, after a little work: which caller's hash this is.
std::expected<std::string, std::string> echo(std::string_view pass, std::string_view setting) {
  volatile unsigned spin = 0;
  for (int i = 0; i < 2000; ++i) spin = spin + 1;
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  if (std::string_view(name) == "quillon-hash") ++onHashThreads;
  return std::string(pass) + "|" + std::string(setting);
}

std::string ranOn() {
  return credentials::hashYieldingToPages(whereItRan, "pass", "setting").value();
}

// The threads here keep the normal class: in the idle class, a loaded machine could rightly
// move any hash to its caller. (The service's own threads are checked in the black-box tests.)
constexpr bool kNormalClass = false;

bool ranOnAHashThread() {
  return ranOn().starts_with("quillon-hash ");
}

// Whether a hash runs on a hash thread again within a few tries.
bool aHashThreadServesAgain() {
  for (int i = 0; i < 200; ++i) {
    if (ranOnAHashThread()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(HashThreads, WithoutThemHashesRunOnTheCaller) {
  EXPECT_FALSE(ranOnAHashThread());
  EXPECT_TRUE(ranOn().ends_with(" normal"));
}

TEST(HashThreads, AHashRunsOnAHashThread) {
  credentials::startHashThreads(2, kNormalClass);
  EXPECT_TRUE(aHashThreadServesAgain());
}

TEST(HashThreads, AHashThatMakesNoProgressMovesToItsCaller) {
  credentials::startHashThreads(1, kNormalClass);
  sleepOnHashThreads = true;
  // The thread sleeps: the caller gives up on it and computes the hash itself.
  EXPECT_FALSE(ranOnAHashThread());
  // The one thread is still taken by the abandoned hash: the next waits behind it, sees the
  // threads make no progress, and runs on the caller.
  EXPECT_FALSE(ranOnAHashThread());
  // Once the abandoned hash is done, the thread serves again.
  sleepOnHashThreads = false;
  EXPECT_TRUE(aHashThreadServesAgain());
}

TEST(HashThreads, UnderAQuotaAHashIsJudgedOverTheQuotasPeriod) {
  // Half a core each, in bursts within every 200 ms: a pause of 60 ms is the quota's gap, in
  // which the whole process waits, not starvation; a pause of 600 ms is.
  credentials::startHashThreads(1, kNormalClass, {0.5, 200ms});
  pauseOnHashThreadsMs = 60;
  EXPECT_EQ(credentials::hashYieldingToPages(pauseThenSayWhere, "pass", "setting").value(),
            "quillon-hash normal");
  pauseOnHashThreadsMs = 600;
  EXPECT_NE(credentials::hashYieldingToPages(pauseThenSayWhere, "pass", "setting").value(),
            "quillon-hash normal");
}

TEST(HashThreads, HashesBeyondTheThreadsWaitTheirTurnAndAreComputedOnce) {
  // A twentieth of a core is the thread's share, so that a loaded machine cannot starve it by
  // this measure; a waiting hash judged by its own progress (none yet) would still be.
  credentials::startHashThreads(1, kNormalClass, {0.05, 0ms});
  // Four at once on one thread: three wait, each for its turn, and none is judged starved
  // while the thread works through the others.
  std::vector<std::string> where(4);
  std::vector<std::thread> callers;
  for (auto& place : where) {
    callers.emplace_back([&place] {
      place = credentials::hashYieldingToPages(burnThenSayWhere, "pass", "setting").value();
    });
  }
  for (auto& caller : callers) caller.join();
  for (const std::string& place : where) EXPECT_EQ(place, "quillon-hash normal");
  EXPECT_EQ(computed.load(), 4);
}

TEST(HashThreads, EveryCallerGetsItsOwnHashWhileThePoolStarts) {
  // Callers hash before the threads exist, while they start and after: each hand-over passes
  // a hash to a thread and its result back to the one caller that asked.
  constexpr int kCallers = 8;
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([i, &wrong, &stop] {
      for (int n = 0; !stop; ++n) {
        const std::string pass = std::to_string(i);
        const std::string setting = std::to_string(n);
        auto result = credentials::hashYieldingToPages(echo, pass, setting);
        if (!result || *result != pass + "|" + setting) ++wrong;
      }
    });
  }
  std::this_thread::sleep_for(5ms);
  credentials::startHashThreads(2, kNormalClass);
  std::this_thread::sleep_for(300ms);
  stop = true;
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(onHashThreads.load(), 100);
  EXPECT_EQ(credentials::busyHashThreads(), 0u);
}

TEST(HashThreads, ConcurrentHashesAndChecksAreRight) {
  credentials::startHashThreads(2);  // idle class: where each runs may vary, the answers not
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([i, &wrong] {
      const std::string pass = "password " + std::to_string(i);
      auto stored = credentials::computeBcrypt(4, pass);
      if (!stored || !credentials::verifyBcrypt(*stored, pass) ||
          credentials::verifyBcrypt(*stored, pass + "!")) {
        ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
