// Both state stores against the same cases: the in-process one on a clock the test moves, the
// Redis one against a real redis-server on a private socket, in real (short) time.
#include "state/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <latch>
#include <regex>
#include <thread>

#include "../../support/free_port.h"
#include "redis_server.h"
#include "state/memory_store.h"
#include "state/redis_store.h"

namespace state {
// Has to sit in the namespace of Take: GoogleTest finds it by argument-dependent lookup, and a
// failed EXPECT_EQ then prints words instead of raw bytes.
void PrintTo(const Take& take, std::ostream* out) {
  *out << (take.allowed ? "allowed" : "refused, retry after ") << take.retryAfterSeconds;
}
}  // namespace state

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using state::Rate;
using state::Take;
using Clock = std::chrono::steady_clock;

// A deadline no call of these tests comes near, so each waits only its own timeouts.
state::Deadline later() {
  return Clock::now() + 1h;
}

// A monotonic clock that moves only when told to. Safe for concurrent use.
class ManualClock {
 public:
  // The function returned keeps a pointer to this clock, so the clock must outlive any store built
  // on it. The offset is read anew on each call, which is how advance() reaches a store already
  // made.
  state::MemoryStore::Clock reader() {
    return [this] {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(offset_.load()));
    };
  }
  void advance(std::chrono::nanoseconds by) { offset_ += by.count(); }

 private:
  // Far from zero, as a real uptime is.
  std::atomic<std::int64_t> offset_{std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
};

// Gives each test its own directory: kind tells the fixtures apart, the process id tells test
// processes running side by side apart, and a hash of the test's full name, cut to at most five
// digits, tells tests apart without making the path long.
fs::path freshTestDirectory(const char* kind) {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  // Short: a unix socket path has to fit in 108 bytes.
  fs::path dir =
      fs::temp_directory_path() / ("qs-" + std::string(kind) + std::to_string(getpid()) + "-" +
                                   std::to_string(std::hash<std::string>{}(name) % 100000));
  // A process id can come round again, so whatever an earlier run left under this name is removed
  // before the server starts in it.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Runs work on n threads released together, and joins them.
template <typename Work>
void onThreadsAtOnce(int n, Work work) {
  // Each thread counts the latch down and then blocks, so the last one to be created releases them
  // all. Without it the first threads could be done before the last ones exist, and the calls
  // would hardly overlap.
  std::latch start(n);
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      work();
    });
  }
  // The threads hold references to the latch and to work, both on this stack frame, so they must
  // all have ended before it returns.
  for (auto& thread : threads) thread.join();
}

// Runs work(thread, round) on n threads for each of rounds rounds, every round started by all
// threads together at a barrier, and joins them.
template <typename Work>
void onThreadsInStep(int n, int rounds, Work work) {
  // A barrier, unlike a latch, can be used again for every round. A thread arrives for round r + 1
  // only after its work for round r has returned, so no round starts while a call of the previous
  // one is still running. Tests whose rounds build on each other rely on this.
  std::barrier step(n);
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) {
    // t is copied because the loop goes on changing it while the thread runs; everything else
    // outlives the threads and is taken by reference.
    threads.emplace_back([&, t] {
      for (int round = 0; round < rounds; ++round) {
        step.arrive_and_wait();
        work(t, round);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

enum class Kind { Memory, Redis };

// Runs every TEST_P below once per kind of store. The tests reach the store through its common
// interface, and only SetUp, advance() and a few checks on memory_ know which kind it is.
class StoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::Memory) {
      auto memory = std::make_unique<state::MemoryStore>(clock_.reader());
      // store_ owns the object. This plain pointer gives access to what only the in-process store
      // has, and its being null is how the rest of the fixture recognises a Redis run.
      memory_ = memory.get();
      store_ = std::move(memory);
    } else {
      dir_ = freshTestDirectory("r");
      redis_ = std::make_unique<RedisServer>(dir_);
      store_ = state::openStateStore(redis_->unixAddress()).value();
    }
  }
  void TearDown() override {
    // The order matters: the store lets go of its connections first, then the server ends, and
    // only then does the directory holding its socket go. In a memory run dir_ is empty and
    // nothing is removed.
    store_.reset();
    redis_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Moves the in-process clock, or lets real time pass for Redis.
  void advance(std::chrono::milliseconds by) {
    if (memory_ != nullptr) {
      clock_.advance(by);
    } else {
      std::this_thread::sleep_for(by);
    }
  }

  bool spend(std::string_view key, std::chrono::seconds remember = 60s) {
    auto spent = store_->spendChallenge(key, remember, later());
    // The streamed part is evaluated only when the expectation fails, so error() is read only when
    // there is an error.
    EXPECT_TRUE(spent.has_value()) << spent.error();
    return spent.value_or(false);
  }
  Take take(std::string_view key, Rate rate) {
    auto taken = store_->take(key, rate, later());
    EXPECT_TRUE(taken.has_value()) << taken.error();
    // No test expects a wait of -1, so a store error cannot pass for an allowed take or for a
    // proper refusal.
    return taken.value_or(Take{false, -1});
  }

  // Declared before store_ so that it is destroyed after it: the in-process store reads the time
  // through a pointer to this clock.
  ManualClock clock_;
  state::MemoryStore* memory_ = nullptr;
  fs::path dir_;
  std::unique_ptr<RedisServer> redis_;
  std::unique_ptr<state::StateStore> store_;
};

TEST_P(StoreTest, AChallengeIsSpentOnce) {
  std::string key = state::challengeKey("token-one");
  EXPECT_TRUE(spend(key));
  EXPECT_FALSE(spend(key));
  EXPECT_FALSE(spend(key));
  EXPECT_TRUE(spend(state::challengeKey("token-two")));
}

TEST_P(StoreTest, OfConcurrentSpendsOfOneKeyExactlyOneWins) {
  constexpr int kThreads = 16, kKeys = 20;
  for (int k = 0; k < kKeys; ++k) {
    std::string key = state::challengeKey("concurrent-" + std::to_string(k));
    std::atomic<int> wins{0}, failures{0};
    onThreadsAtOnce(kThreads, [&] {
      auto spent = store_->spendChallenge(key, 60s, later());
      // Errors are counted apart from lost spends. Both add nothing to wins, so without this count
      // a store that failed 15 of the 16 calls would still look right.
      if (!spent) ++failures;
      if (spent.value_or(false)) ++wins;
    });
    EXPECT_EQ(wins, 1) << "key " << k;
    EXPECT_EQ(failures, 0);
  }
}

// Key after key, every thread spends the same key at the same moment: a check and a record
// made under two separate holds of a lock let two of them win some key.
TEST_P(StoreTest, OfSpendsOfOneKeyReleasedTogetherExactlyOneWinsForEveryKey) {
  constexpr int kThreads = 8;
  // Each Redis spend is a round trip to another process, so fewer keys keep that run short; in
  // memory the 16000 keys give 128000 spends in which to catch a narrow race.
  const int keys = GetParam() == Kind::Memory ? 16000 : 400;  // enough under ThreadSanitizer too
  // The counters start at zero and stay where they are: atomics can be neither copied nor moved,
  // so the vector gets its full size here and cannot grow later.
  std::vector<std::atomic<int>> wins(keys);
  std::atomic<int> failures{0};
  onThreadsInStep(kThreads, keys, [&](int, int k) {
    auto spent = store_->spendChallenge("together-" + std::to_string(k), 60s, later());
    if (!spent) ++failures;
    if (spent.value_or(false)) ++wins[k];
  });
  int wrong = 0;
  // A key nobody won is as wrong as one won twice. Summing first gives one failure with a total
  // instead of thousands of messages.
  for (int k = 0; k < keys; ++k) wrong += wins[k] != 1;
  EXPECT_EQ(wrong, 0) << "keys not won exactly once, of " << keys;
  EXPECT_EQ(failures, 0);
}

TEST_P(StoreTest, ASpentChallengeIsForgottenOnceRememberHasPassed) {
  std::string key = state::challengeKey("short-lived");
  EXPECT_TRUE(spend(key, 1s));
  // The spend refused at 900 ms must not renew the record. If it did, the key would be remembered
  // until 1900 ms and the spend at 1100 ms would be refused too.
  advance(900ms);
  EXPECT_FALSE(spend(key, 1s));
  advance(200ms);
  EXPECT_TRUE(spend(key, 1s));  // and spent anew
  EXPECT_FALSE(spend(key, 1s));
}

TEST_P(StoreTest, ABucketAllowsItsCountThenRefusesUntilTheNextToken) {
  struct Case {
    Rate rate;
    std::int64_t retryAfter;  // seconds for one token, rounded up
  } cases[] = {
      {{3, 60}, 20},       {{10, 3600}, 360}, {{1, 1}, 1}, {{7, 10}, 2},  // 1.43 s
      {{120, 600}, 5},  // the sign-up page default
      {{1, 86400}, 86400},
  };
  // On Redis real time passes between the takes, and rounding up absorbs it: for 3 per 60 s, a
  // wait of 19.95 s is still reported as 20. The tightest cases are {7, 10}, where 1.43 s reads as
  // 2 only until 0.43 s have gone by, and {1, 1}, whose token is back after one second.
  for (const auto& c : cases) {
    // The rate is part of the key, so that no case meets a bucket drained by another.
    std::string key =
        "client-" + std::to_string(c.rate.count) + "/" + std::to_string(c.rate.seconds);
    for (std::uint32_t i = 0; i < c.rate.count; ++i) {
      ASSERT_EQ(take(key, c.rate), Take{}) << key << " take " << i;
    }
    EXPECT_EQ(take(key, c.rate), (Take{false, c.retryAfter})) << key;
    EXPECT_EQ(take(key, c.rate), (Take{false, c.retryAfter})) << key;  // a refusal takes nothing
    EXPECT_EQ(take("other-" + key, c.rate), Take{}) << key;
  }
}

TEST_P(StoreTest, ABucketRefillsWithTime) {
  const Rate rate{2, 1};  // a token each half second
  EXPECT_EQ(take("ip", rate), Take{});
  EXPECT_EQ(take("ip", rate), Take{});
  // Half a second is missing for the next token, and the wait is given in whole seconds, rounded
  // up, hence 1.
  EXPECT_EQ(take("ip", rate), (Take{false, 1}));
  advance(500ms);
  EXPECT_EQ(take("ip", rate), Take{});
  EXPECT_EQ(take("ip", rate), (Take{false, 1}));
  // At two tokens a second 1500 ms would add three. The two takes allowed and the third refused
  // show that the bucket stopped at its capacity of 2.
  advance(1500ms);  // refills to the capacity, not past it
  EXPECT_EQ(take("ip", rate), Take{});
  EXPECT_EQ(take("ip", rate), Take{});
  EXPECT_EQ(take("ip", rate), (Take{false, 1}));
}

TEST_P(StoreTest, ALimitThatIsOffAlwaysAllows) {
  // A zero in either field turns the limit off. {5, 0} shows that the count is then ignored: 200
  // takes pass where 5 would be the limit.
  for (Rate rate : {Rate{0, 60}, Rate{0, 0}, Rate{5, 0}}) {
    for (int i = 0; i < 200; ++i) ASSERT_EQ(take("ip", rate), Take{});
  }
  if (memory_ != nullptr) {
    // With the limit off no bucket may be recorded, or each new client would cost memory for
    // nothing.
    EXPECT_EQ(memory_->bucketCount(), 0u);
  }
}

TEST_P(StoreTest, ConcurrentTakesNeverExceedTheCount) {
  constexpr int kThreads = 16, kTakesEach = 40;
  // 640 takes compete for 100 tokens. One token comes back only every 36 s, far longer than the
  // test runs, so exactly 100 can be expected.
  const Rate rate{100, 3600};
  std::atomic<int> allowed{0}, failures{0};
  onThreadsAtOnce(kThreads, [&] {
    for (int i = 0; i < kTakesEach; ++i) {
      auto taken = store_->take("shared-client", rate, later());
      if (!taken) ++failures;
      if (taken && taken->allowed) ++allowed;
    }
  });
  EXPECT_EQ(allowed, 100);
  EXPECT_EQ(failures, 0);
}

// Key after key, every thread takes from the same bucket at the same moment, then gives back
// what it was allowed, then takes again: the count holds both times, so no take or refund was
// lost or counted twice.
TEST_P(StoreTest, TakesAndRefundsReleasedTogetherKeepEveryBucketsCount) {
  constexpr int kThreads = 8, kTakesEach = 4;
  // 32 takes per key for 16 tokens. A token returns only after 225 s, so only refunds can refill a
  // bucket during the test.
  const Rate rate{kThreads * kTakesEach / 2, 3600};  // half of the takes are allowed
  const int keys = GetParam() == Kind::Memory ? 1000 : 100;
  // Three barrier rounds make up one key. Inside this test the enumerator Take hides the type
  // state::Take.
  enum Step { Take, Refund, TakeAgain, kSteps };
  std::vector<std::atomic<int>> allowed(keys), allowedAgain(keys);
  // Plain ints are enough, since each thread touches only its own element. The Take step counts up
  // and the Refund step counts back down to zero, so the next key starts from nothing.
  std::vector<int> taken(kThreads);  // by each thread, from the key of this round
  std::atomic<int> failures{0};
  onThreadsInStep(kThreads, keys * kSteps, [&](int t, int round) {
    // Rounds 0, 1 and 2 work on key 0, rounds 3, 4 and 5 on key 1. Round 7, for example, is key 2
    // and, as 7 % 3 is 1, its Refund step.
    const int k = round / kSteps;
    const std::string key = "together-" + std::to_string(k);
    if (round % kSteps == Refund) {
      for (; taken[t] > 0; --taken[t]) {
        if (!store_->refund(key, rate, later())) ++failures;
      }
      // Ends this round only; the thread goes on to the barrier for the next one, as it must,
      // because the others wait there for all of them.
      return;
    }
    const bool first = round % kSteps == Take;
    for (int i = 0; i < kTakesEach; ++i) {
      auto took = store_->take(key, rate, later());
      if (!took) ++failures;
      if (!took || !took->allowed) continue;
      ++(first ? allowed : allowedAgain)[k];
      if (first) ++taken[t];
    }
  });
  int wrong = 0;
  for (int k = 0; k < keys; ++k) {
    // Each key is checked twice, after the first takes and after the refunds, which is why the
    // message below counts out of 2 * keys.
    wrong += allowed[k] != static_cast<int>(rate.count);
    wrong += allowedAgain[k] != static_cast<int>(rate.count);
  }
  EXPECT_EQ(wrong, 0) << "rounds that allowed other than " << rate.count << ", of " << 2 * keys;
  EXPECT_EQ(failures, 0);
}

TEST_P(StoreTest, ARefundGivesBackOneTokenButNeverFillsPastFull) {
  const Rate rate{3, 60};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(take("drained", rate), Take{});
  // Three per 60 s is one token every 20 s, and an empty bucket has to wait for a whole one.
  EXPECT_EQ(take("drained", rate), (Take{false, 20}));
  ASSERT_TRUE(store_->refund("drained", rate, later()).has_value());
  EXPECT_EQ(take("drained", rate), Take{});
  EXPECT_EQ(take("drained", rate), (Take{false, 20}));

  // One token taken, three given back: still only three to take.
  EXPECT_EQ(take("nearly-full", rate), Take{});
  // Two tokens were left, so three refunds without a cap would make five. Three takes followed by
  // a refusal show that it stopped at 3.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store_->refund("nearly-full", rate, later()).has_value());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(take("nearly-full", rate), Take{}) << i;
  EXPECT_EQ(take("nearly-full", rate), (Take{false, 20}));

  // A bucket never taken from stays as it was.
  ASSERT_TRUE(store_->refund("untouched", rate, later()).has_value());
  // A refund for a key with no bucket must not add a token on top of a full one: still three
  // takes, then a refusal.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(take("untouched", rate), Take{}) << i;
  EXPECT_EQ(take("untouched", rate), (Take{false, 20}));
  EXPECT_TRUE(store_->refund("off", Rate{0, 1}, later()).has_value());
}

TEST_P(StoreTest, ChallengesAndBucketsDoNotShareKeys) {
  EXPECT_TRUE(spend("same-name"));
  EXPECT_EQ(take("same-name", {1, 60}), Take{});
  EXPECT_EQ(take("same-name", {1, 60}), (Take{false, 60}));
  // Still spent after the takes under the same name, so the bucket did not overwrite the
  // challenge's record.
  EXPECT_FALSE(spend("same-name"));
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values(Kind::Memory, Kind::Redis),
                         [](const auto& info) {
                           // Becomes the last part of the test's name, as in
                           // Stores/StoreTest.AChallengeIsSpentOnce/Redis, so a filter can pick
                           // one store.
                           return info.param == Kind::Memory ? "Memory" : "Redis";
                         });

// --- In-process only -------------------------------------------------------------------

TEST(MemoryStoreTest, ForgetsExpiredChallengesAndFullBuckets) {
  ManualClock clock;
  state::MemoryStore store(clock.reader());
  constexpr int kKeys = 100'000;
  for (int i = 0; i < kKeys; ++i)
    ASSERT_TRUE(store.spendChallenge("old-" + std::to_string(i), 1s, later()).value());
  EXPECT_EQ(store.challengeCount(), std::size_t{kKeys});
  // One millisecond short of the limit the key is still held. The next step lands on exactly 1 s,
  // where it already counts as expired.
  clock.advance(999ms);
  EXPECT_FALSE(store.spendChallenge("old-7", 1s, later()).value());
  clock.advance(1ms);
  for (int i = 0; i < kKeys; ++i)
    ASSERT_TRUE(store.spendChallenge("new-" + std::to_string(i), 1s, later()).value());
  EXPECT_EQ(store.challengeCount(), std::size_t{kKeys});  // the old ones were swept on the way

  constexpr int kClients = 10'000;
  const Rate rate{5, 10};  // one take leaves a bucket 2 s from full
  for (int i = 0; i < kClients; ++i)
    ASSERT_TRUE(store.take("old-" + std::to_string(i), rate, later())->allowed);
  EXPECT_EQ(store.bucketCount(), std::size_t{kClients});
  // Exactly the 2 s that a bucket missing one token needs to fill. A full bucket behaves just like
  // none at all, so the store may drop it without changing any answer.
  clock.advance(2s);
  for (int i = 0; i < kClients; ++i)
    ASSERT_TRUE(store.take("new-" + std::to_string(i), rate, later())->allowed);
  EXPECT_EQ(store.bucketCount(), std::size_t{kClients});
}

TEST(MemoryStoreTest, ABucketInUseIsKeptUntilFull) {
  ManualClock clock;
  state::MemoryStore store(clock.reader());
  const Rate rate{2, 10};
  EXPECT_TRUE(store.take("busy", rate, later())->allowed);  // full again at 5 s
  clock.advance(4s);
  EXPECT_TRUE(store.take("busy", rate, later())->allowed);  // 0.8 tokens left, full at 10 s
  clock.advance(2s);  // the first deadline has passed, but the bucket holds 1.2 tokens
  // Takes on other keys give the store occasion to sweep. It must not go by the deadline of 5 s
  // set at the first take, since the second take moved it to 10 s.
  for (int i = 0; i < 20; ++i) store.take("other-" + std::to_string(i), rate, later());
  EXPECT_TRUE(store.take("busy", rate, later())->allowed);
  // The take above left 0.2 of a token. At 2 per 10 s the missing 0.8 takes 4 s.
  EXPECT_EQ(store.take("busy", rate, later()),
            (Take{false, 4}));  // kept: a fresh bucket would allow
}

// --- Redis only ------------------------------------------------------------------------

class RedisStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = freshTestDirectory("x");
    port_ = test_support::freePort();
    redis_ = std::make_unique<RedisServer>(dir_, port_);
  }
  void TearDown() override {
    redis_.reset();
    fs::remove_all(dir_);
  }
  // Success means only that the address could be read, not that Redis answers; that shows in the
  // first call on the store. A refused address fails the test and yields null.
  std::unique_ptr<state::StateStore> open(const std::string& address) {
    auto store = state::openStateStore(address);
    EXPECT_TRUE(store.has_value()) << store.error();
    return store ? std::move(*store) : nullptr;
  }

  fs::path dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<RedisServer> redis_;
};

TEST_F(RedisStoreTest, TwoStoresOnOneRedisShareChallengesAndBuckets) {
  auto one = open(redis_->unixAddress());
  // The socket address names no database and so means database 0, the same as /0 here. The two
  // stores share nothing but the server.
  auto two = open("redis://127.0.0.1:" + std::to_string(port_) + "/0");
  std::string key = state::challengeKey("shared");
  EXPECT_TRUE(one->spendChallenge(key, 60s, later()).value());
  EXPECT_FALSE(two->spendChallenge(key, 60s, later()).value());
  const Rate rate{2, 60};
  EXPECT_EQ(one->take("ip", rate, later()).value(), Take{});
  EXPECT_EQ(two->take("ip", rate, later()).value(), Take{});
  EXPECT_EQ(one->take("ip", rate, later()).value(), (Take{false, 30}));
  EXPECT_EQ(two->take("ip", rate, later()).value(), (Take{false, 30}));
}

TEST_F(RedisStoreTest, TheDatabaseNumberSeparatesStores) {
  auto zero = open("redis://127.0.0.1:" + std::to_string(port_));
  auto one = open("redis://127.0.0.1:" + std::to_string(port_) + "/1");
  // The same database as /1, reached through the socket, so the key spent over TCP just before is
  // refused here.
  auto oneBySocket = open(redis_->unixAddress() + "?db=1");
  EXPECT_TRUE(zero->spendChallenge("k", 60s, later()).value());
  EXPECT_TRUE(one->spendChallenge("k", 60s, later()).value());
  EXPECT_FALSE(oneBySocket->spendChallenge("k", 60s, later()).value());

  // Opening succeeds because only Redis knows how many databases it has. Its refusal comes back as
  // the error of the first call.
  auto missing = open("redis://127.0.0.1:" + std::to_string(port_) + "/99");
  EXPECT_EQ(missing->spendChallenge("k", 60s, later()).error(),
            "redis: ERR DB index is out of range");
}

TEST_F(RedisStoreTest, KeysAreNamedAsDocumentedAndExpireByThemselves) {
  auto store = open(redis_->unixAddress());
  std::string key = state::challengeKey("form-token");
  ASSERT_TRUE(store->spendChallenge(key, 1800s, later()).value());
  EXPECT_EQ(redis_->command({"GET", key}), "1");
  int ttl = std::stoi(redis_->command({"TTL", key}));
  EXPECT_GE(ttl, 1799);
  EXPECT_LE(ttl, 1800);

  ASSERT_EQ(store->take("203.0.113.9", {3, 60}, later()).value(), Take{});
  int pttl = std::stoi(redis_->command({"PTTL", "quillon:bucket:203.0.113.9"}));
  EXPECT_GT(pttl, 19'000);  // full again 20 s after one take of three per minute
  EXPECT_LE(pttl, 20'000);
  // One spend and one take leave one key each and no helper keys beside them.
  EXPECT_EQ(redis_->command({"DBSIZE"}), "2");
}

TEST_F(RedisStoreTest, TakeLoadsTheScriptAgainAfterRedisForgetsIt) {
  auto store = open(redis_->unixAddress());
  EXPECT_EQ(store->take("ip", {2, 60}, later()).value(), Take{});
  // Drops the scripts Redis has cached but not its keys. The bucket therefore keeps its count: the
  // next take uses the second token and the one after it is refused.
  EXPECT_EQ(redis_->command({"SCRIPT", "FLUSH"}), "OK");
  EXPECT_EQ(store->take("ip", {2, 60}, later()).value(), Take{});
  EXPECT_EQ(store->take("ip", {2, 60}, later()).value(), (Take{false, 30}));
  EXPECT_EQ(redis_->command({"SCRIPT", "FLUSH"}), "OK");
  // The refund is the first call after this flush, so it too has to cope with a missing script.
  EXPECT_TRUE(store->refund("ip", {2, 60}, later()).has_value());
  EXPECT_EQ(store->take("ip", {2, 60}, later()).value(), Take{});
}

TEST_F(RedisStoreTest, FailsWhileRedisIsDownAndRecoversWithoutReopening) {
  auto store = open(redis_->unixAddress());
  auto tcp = open("redis://127.0.0.1:" + std::to_string(port_));
  EXPECT_TRUE(store->spendChallenge("before", 60s, later()).value());
  EXPECT_TRUE(tcp->take("ip", {5, 60}, later()).value().allowed);

  // The socket file is gone once the server has stopped, hence "No such file or directory"; over
  // TCP nobody listens on the port, hence "Connection refused".
  redis_->stop();
  for (int i = 0; i < 2; ++i) {  // the pooled connection, then a new one
    EXPECT_EQ(store->spendChallenge("during", 60s, later()).error(),
              "redis: No such file or directory");
    EXPECT_EQ(store->take("ip", {5, 60}, later()).error(), "redis: No such file or directory");
    EXPECT_EQ(store->refund("ip", {5, 60}, later()).error(), "redis: No such file or directory");
    EXPECT_EQ(tcp->spendChallenge("during", 60s, later()).error(), "redis: Connection refused");
  }

  redis_->start();  // empty: nothing was saved
  EXPECT_TRUE(store->spendChallenge("during", 60s, later()).value());
  // Refused because the other store has just spent it on the restarted server, which shows that
  // both stores reached the new process.
  EXPECT_FALSE(tcp->spendChallenge("during", 60s, later()).value());
  // Before the stop one token of this bucket was taken. At a limit of 1 this take is allowed only
  // because the restarted server has forgotten it.
  EXPECT_EQ(tcp->take("ip", {1, 60}, later()).value(), Take{});
}

TEST_F(RedisStoreTest, AStalledRedisFailsTheCommandAtItsTimeout) {
  auto store = open(redis_->unixAddress());
  EXPECT_TRUE(store->spendChallenge("before", 60s, later()).value());
  redis_->pause();
  EXPECT_EQ(store->spendChallenge("during", 60s, later()).error(),
            "redis: no reply within 1000 ms");
  EXPECT_EQ(store->take("ip", {1, 60}, later()).error(), "redis: no reply within 1000 ms");
  redis_->resume();
  // A key not used during the stall: the resumed server may still carry out commands that reached
  // it while it was stopped, so whether "during" is spent is uncertain.
  EXPECT_TRUE(store->spendChallenge("after", 60s, later()).value());
}

TEST_F(RedisStoreTest, CallsOnOneBudgetWaitForItInAllWhileRedisIsStalled) {
  // Database 1, so that a new connection's SELECT is a command that stalls as well.
  auto store = open("redis://127.0.0.1:" + std::to_string(port_) + "/1");
  EXPECT_TRUE(store->spendChallenge("before", 60s, later()).value());  // a pooled connection
  redis_->pause();
  state::Budget budget;
  auto start = Clock::now();
  // This call runs into its own limit of 1000 ms, and the budget passes what is left to the next
  // one as an earlier deadline.
  auto first = budget.spend([&](state::Deadline d) { return store->take("ip", {1, 60}, d); });
  // A new connection, whose SELECT gets only what is left.
  auto second = budget.spend([&](state::Deadline d) { return store->spendChallenge("k", 60s, d); });
  auto third = budget.spend([&](state::Deadline d) { return store->refund("ip", {1, 60}, d); });
  auto took = Clock::now() - start;
  redis_->resume();
  EXPECT_EQ(first.error(), "redis: no reply within 1000 ms");
  EXPECT_TRUE(std::regex_match(second.error(), std::regex(R"(redis: no reply within 4\d\d ms)")))
      << second.error();
  EXPECT_EQ(third.error(), "redis: out of time, command not sent");
  // About 1000 ms for the first call, 400 to 500 for the second and next to nothing for the third,
  // which gives up without sending.
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 1600ms);
  EXPECT_LT(budget.left(), 1ms);

  // Past the deadline nothing is sent, even to a Redis that answers.
  EXPECT_EQ(store->spendChallenge("k", 60s, Clock::now()).error(),
            "redis: out of time, command not sent");
  // The key is still unspent: the earlier calls with "k" ended before their spend was sent.
  EXPECT_TRUE(store->spendChallenge("k", 60s, later()).value());
}

TEST(BudgetTest, OnlyTheTimeInsideItsCallsCounts) {
  state::Budget budget(300ms);
  budget.spend([](state::Deadline deadline) {
    // The lower bound leaves 50 ms for getting from spend() into this function.
    EXPECT_GT(deadline, Clock::now() + 250ms);
    EXPECT_LE(deadline, Clock::now() + 300ms);
    std::this_thread::sleep_for(100ms);
    return 0;
  });
  std::chrono::nanoseconds left = budget.left();
  EXPECT_LE(left, 200ms);
  EXPECT_GT(left, 100ms);
  std::this_thread::sleep_for(50ms);  // between calls: a password hash, a database query
  // Equal to the nanosecond: the 50 ms slept between the calls are not charged at all.
  EXPECT_EQ(budget.left(), left);
  budget.spend([&](state::Deadline deadline) {
    EXPECT_LE(deadline, Clock::now() + left);
    std::this_thread::sleep_for(left);
    return 0;
  });
  // May be below zero, since sleep_for can only last longer than asked.
  EXPECT_LE(budget.left(), 0ns);
  budget.spend([](state::Deadline deadline) {
    EXPECT_LE(deadline, Clock::now());  // spent: the next call fails at once
    return 0;
  });
}

TEST_F(RedisStoreTest, OpeningDoesNotNeedRedisUp) {
  redis_->stop();
  auto store = open(redis_->unixAddress());
  ASSERT_NE(store, nullptr);
  // A failed first connection must not spoil the store: the same object works as soon as the
  // server is up, with no second open.
  EXPECT_EQ(store->take("ip", {1, 60}, later()).error(), "redis: No such file or directory");
  redis_->start();
  EXPECT_EQ(store->take("ip", {1, 60}, later()).value(), Take{});
}

// --- Addresses and keys ----------------------------------------------------------------

TEST(OpenStateStoreTest, ReadsTheAddressForms) {
  struct Case {
    const char* address;
    state::RedisAddress parsed;
  } cases[] = {
      {"redis://localhost", {"localhost", 6379, "", 0}},
      {"redis://127.0.0.1:6380", {"127.0.0.1", 6380, "", 0}},
      {"redis://redis.internal:6379/3", {"redis.internal", 6379, "", 3}},
      {"redis://localhost:6379/", {"localhost", 6379, "", 0}},
      {"redis://[::1]:7000/2", {"::1", 7000, "", 2}},
      {"redis://[::1]", {"::1", 6379, "", 0}},
      {"unix:///run/redis/redis.sock", {"", 6379, "/run/redis/redis.sock", 0}},
      {"unix:///run/redis/redis.sock?db=5", {"", 6379, "/run/redis/redis.sock", 5}},
  };
  for (const auto& c : cases) {
    auto parsed = state::parseRedisAddress(c.address);
    ASSERT_TRUE(parsed.has_value()) << c.address << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.parsed) << c.address;
    // Nothing has to listen at these addresses, since opening only reads them.
    EXPECT_TRUE(state::openStateStore(c.address).has_value()) << c.address;
  }
  EXPECT_NE(dynamic_cast<state::MemoryStore*>(state::openStateStore("").value().get()), nullptr);
}

TEST(OpenStateStoreTest, RefusesWhatItCannotRead) {
  // The path is 121 bytes long, more than the 108 a unix socket address holds.
  const std::string longPath = "unix:///" + std::string(120, 's');
  struct Case {
    std::string address;
    const char* why;
  } cases[] = {
      {"localhost:6379", "expected redis://host[:port][/db] or unix:///path[?db=N]"},
      {"rediss://localhost", "expected redis://host[:port][/db] or unix:///path[?db=N]"},
      {"REDIS://localhost", "expected redis://host[:port][/db] or unix:///path[?db=N]"},
      {" redis://localhost", "expected redis://host[:port][/db] or unix:///path[?db=N]"},
      {"redis://", "no host"},
      {"redis://:6379", "no host"},
      {"redis://localhost:", "the port must be a number from 1 to 65535"},
      {"redis://localhost:0", "the port must be a number from 1 to 65535"},
      {"redis://localhost:65536", "the port must be a number from 1 to 65535"},
      {"redis://localhost:63x9", "the port must be a number from 1 to 65535"},
      {"redis://localhost:+80", "the port must be a number from 1 to 65535"},
      {"redis://localhost/db", "the database must be a number"},
      {"redis://localhost/-1", "the database must be a number"},
      {"redis://localhost/1?x=y", "the database must be a number"},
      {"redis://user:pw@localhost", "the port must be a number from 1 to 65535"},
      {"redis://pw@localhost", "the host may hold letters, digits, '.', '-' and '_'"},
      {"redis://local host", "the host may hold letters, digits, '.', '-' and '_'"},
      {"redis://::1:6379", "an IPv6 host goes in brackets"},
      {"redis://[::1", "unclosed [ in the host"},
      {"redis://[]:6379", "not an IPv6 address in brackets"},
      {"redis://[::1]x", "expected :port after the host"},
      {"unix://relative.sock", "the socket path must be absolute"},
      {"unix://", "the socket path must be absolute"},
      {"unix:///", "the socket path must be absolute"},
      {"unix:///run/redis.sock?db=x", "the only option is db=<number>"},
      {"unix:///run/redis.sock?password=x", "the only option is db=<number>"},
      {longPath, "the socket path is too long"},  // would be cut short by the socket address
  };
  // Some reasons follow from the order of reading. In "user:pw@localhost" the host ends at the
  // first colon, so "pw@localhost" is judged as a port; without a colon the '@' is rejected as
  // part of the host.
  for (const auto& c : cases) {
    auto store = state::openStateStore(c.address);
    ASSERT_FALSE(store.has_value()) << c.address;
    EXPECT_EQ(store.error(), "cannot read the state store address \"" + c.address + "\": " + c.why);
  }
}

TEST(OpenStateStoreTest, AnUnreachableRedisIsAnErrorPerCall) {
  auto store =
      state::openStateStore("redis://127.0.0.1:" + std::to_string(test_support::freePort()));
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ((*store)->spendChallenge("k", 60s, later()).error(), "redis: Connection refused");
  EXPECT_EQ((*store)->take("k", {1, 1}, later()).error(), "redis: Connection refused");
}

TEST(ChallengeKeyTest, IsAPrefixedSha256AndNeverTheToken) {
  // The SHA-256 test vector for "abc".
  EXPECT_EQ(state::challengeKey("abc"),
            "quillon:spent:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(state::challengeKey("abd"), state::challengeKey("abc"));
  // The prefix holds a single 't' and a hex digest none, so "ttt" could only come from the token
  // itself.
  EXPECT_EQ(state::challengeKey(std::string(600, 't')).find("ttt"), std::string::npos);
}

}  // namespace
