// Where hashes run: on the idle-class hash threads while they get their cores, else on the
// caller. Each test runs in a process of its own (one CTest entry each), so each starts its own
// threads.
#include "credentials/hash_threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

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
  // The one thread is still taken by the abandoned hash: the next runs on the caller.
  EXPECT_FALSE(ranOnAHashThread());
  // Once the abandoned hash is done, the thread serves again.
  sleepOnHashThreads = false;
  EXPECT_TRUE(aHashThreadServesAgain());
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
