// The in-process state store: nothing to set up, forgotten on restart.
//
// Keys are spread over 64 shards by hash, each with its own mutex and map, and challenges and
// buckets have separate shards, so a sign-up never waits on a log-in's lock. Memory stays
// bounded: a spent challenge is forgotten once its `remember` has passed and an idle bucket
// once it is full again. Expiry is swept a few entries at a time by the calls themselves (each
// entry has one node in its shard's deadline heap), so there is no background thread.
//
// Safe for concurrent use.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "state/store.h"

namespace state {

class MemoryStore final : public StateStore {
 public:
  // The monotonic clock the store reads; tests pass one they move by hand.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit MemoryStore(Clock now = std::chrono::steady_clock::now);

  // The deadline is ignored: no call here waits on anything but a shard's map update.
  std::expected<bool, std::string> spendChallenge(std::string_view key,
                                                  std::chrono::seconds remember,
                                                  Deadline deadline) override;
  std::expected<Take, std::string> take(std::string_view key, Rate rate,
                                        Deadline deadline) override;
  std::expected<void, std::string> refund(std::string_view key, Rate rate,
                                          Deadline deadline) override;

  // Entries held now, swept or not: what the memory bound is about.
  std::size_t challengeCount() const;
  std::size_t bucketCount() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };

  // A bucket's theoretical arrival time in nanoseconds scaled by count: each token moves it
  // on by seconds * 1e9, and the bucket is full again once it is not past now * count. Integer
  // arithmetic, so refills and Retry-After come out exact.
  struct Bucket {
    __int128 due = 0;
    std::uint32_t count = 0;
  };

  template <typename Entry>
  struct Shard {
    using Map = std::unordered_map<std::string, Entry, Hash, std::equal_to<>>;
    struct Deadline {
      std::int64_t at;  // nanoseconds on the clock
      typename Map::value_type* entry;
      bool operator>(const Deadline& other) const { return at > other.at; }
    };
    mutable std::mutex mutex;
    Map entries;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines;
  };

  static constexpr std::size_t kShards = 64;

  std::int64_t nowNanoseconds() const;
  // Deadlines each call looks at: enough that sweeping outpaces inserting, few enough that no
  // call pays for a backlog. The entries it forgets are held here until the lock is released.
  static constexpr std::size_t kSweepBudget = 8;
  template <typename Entry>
  using Forgotten = std::array<typename Shard<Entry>::Map::node_type, kSweepBudget>;

  template <typename Entry, typename Forget>
  static void sweep(Shard<Entry>& shard, std::int64_t now, Forget&& forgetAt,
                    Forgotten<Entry>& forgotten);
  template <typename Shards>
  static std::size_t countEntries(const Shards& shards);

  Clock now_;
  // alignas keeps each shard's mutex off its neighbours' cache lines.
  struct alignas(64) ChallengeShard : Shard<std::int64_t> {};
  struct alignas(64) BucketShard : Shard<Bucket> {};
  std::array<ChallengeShard, kShards> challenges_;
  std::array<BucketShard, kShards> buckets_;
};

}  // namespace state
