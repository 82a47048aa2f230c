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

TEST(HashThreads, WithoutThemHashesRunOnTheCaller) {
  EXPECT_NE(ranOn(), "quillon-hash idle");
  EXPECT_TRUE(ranOn().ends_with(" normal"));
}

TEST(HashThreads, AHashRunsOnAnIdleClassThread) {
  credentials::startHashThreads(2);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ranOn(), "quillon-hash idle");
}

TEST(HashThreads, AHashThatMakesNoProgressMovesToItsCaller) {
  credentials::startHashThreads(1);
  sleepOnHashThreads = true;
  // The thread sleeps: the caller gives up on it and computes the hash itself.
  std::string first = ranOn();
  EXPECT_NE(first, "quillon-hash idle");
  EXPECT_TRUE(first.ends_with(" normal"));
  // The one thread is still taken by the abandoned hash: the next runs on the caller at once.
  EXPECT_NE(ranOn(), "quillon-hash idle");
  sleepOnHashThreads = false;
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(ranOn(), "quillon-hash idle");
}

TEST(HashThreads, ConcurrentHashesAndChecksAreRight) {
  credentials::startHashThreads(2);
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
