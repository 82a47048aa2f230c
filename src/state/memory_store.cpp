#include "state/memory_store.h"

#include <algorithm>

namespace state {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

std::size_t shardOf(std::string_view key, std::size_t shards) {
  // The maps hash the low bits; the shard takes the high ones so both stay spread.
  return (std::hash<std::string_view>{}(key) >> 32) % shards;
}

}  // namespace

MemoryStore::MemoryStore(Clock now) : now_(std::move(now)) {}

std::int64_t MemoryStore::nowNanoseconds() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now_().time_since_epoch()).count();
}

template <typename Entry, typename Forget>
void MemoryStore::sweep(Shard<Entry>& shard, std::int64_t now, Forget&& forgetAt,
                        Forgotten<Entry>& forgotten) {
  for (auto& node : forgotten) {
    if (shard.deadlines.empty()) return;
    auto deadline = shard.deadlines.top();
    if (deadline.at > now) return;
    shard.deadlines.pop();
    // The entry may have been renewed since its deadline was queued: queue its new one.
    std::int64_t at = forgetAt(deadline.entry->second);
    if (at <= now) {
      node = shard.entries.extract(deadline.entry->first);
    } else {
      shard.deadlines.push({at, deadline.entry});
    }
  }
}

std::expected<bool, std::string> MemoryStore::spendChallenge(std::string_view key,
                                                             std::chrono::seconds remember,
                                                             Deadline /*deadline*/) {
  std::int64_t now = nowNanoseconds();
  // At most 2^31 s (68 years), which keeps the nanoseconds far from overflowing.
  std::int64_t until = now + std::clamp<std::int64_t>(remember.count(), 1, std::int64_t{1} << 31) *
                                 kNanosecondsPerSecond;
  auto& shard = challenges_[shardOf(key, kShards)];
  // A challenge is almost always new: its map node is made before taking the lock, and what
  // the sweep forgets is freed after it, so no allocator work happens under the lock.
  using Map = Shard<std::int64_t>::Map;
  thread_local Map scratch;
  Map::node_type node = scratch.extract(scratch.emplace(std::string(key), until).first);
  Forgotten<std::int64_t> forgotten;
  std::lock_guard lock(shard.mutex);
  sweep(
      shard, now, [](std::int64_t expiry) { return expiry; }, forgotten);
  auto [it, inserted, unused] = shard.entries.insert(std::move(node));
  if (inserted) {
    shard.deadlines.push({until, &*it});
    return true;
  }
  node = std::move(unused);
  if (it->second > now) return false;
  it->second = until;  // expired but not swept yet: its queued deadline will see the new one
  return true;
}

std::expected<Take, std::string> MemoryStore::take(std::string_view key, Rate rate,
                                                   Deadline /*deadline*/) {
  if (rate.count == 0 || rate.seconds == 0) return Take{};
  std::int64_t now = nowNanoseconds();
  const __int128 count = rate.count;
  const __int128 perToken = __int128{rate.seconds} * kNanosecondsPerSecond;
  const __int128 scaledNow = __int128{now} * count;
  auto fullAt = [](const Bucket& bucket) {
    // ceil(due / count): the first nanosecond at which the bucket is full again.
    return static_cast<std::int64_t>((bucket.due + bucket.count - 1) / bucket.count);
  };

  auto& shard = buckets_[shardOf(key, kShards)];
  Forgotten<Bucket> forgotten;  // freed after the lock is released
  std::lock_guard lock(shard.mutex);
  sweep(shard, now, fullAt, forgotten);
  auto it = shard.entries.find(key);
  bool inserted = it == shard.entries.end();
  if (inserted) {
    it = shard.entries.emplace(std::string(key), Bucket{scaledNow, rate.count}).first;
  } else if (it->second.count != rate.count) {
    it->second = Bucket{scaledNow, rate.count};
  }
  Bucket& bucket = it->second;
  __int128 next = std::max(bucket.due, scaledNow) + perToken;
  __int128 over = next - scaledNow - count * perToken;
  if (over > 0) {
    // Only a bucket that existed can be empty, so nothing was inserted here.
    __int128 waitNanoseconds = (over + count - 1) / count;
    auto seconds = static_cast<std::int64_t>((waitNanoseconds + kNanosecondsPerSecond - 1) /
                                             kNanosecondsPerSecond);
    return Take{false, std::max<std::int64_t>(seconds, 1)};
  }
  bucket.due = next;
  if (inserted) shard.deadlines.push({fullAt(bucket), &*it});
  return Take{};
}

std::expected<void, std::string> MemoryStore::refund(std::string_view key, Rate rate,
                                                     Deadline /*deadline*/) {
  if (rate.count == 0 || rate.seconds == 0) return {};
  const __int128 scaledNow = __int128{nowNanoseconds()} * rate.count;
  const __int128 perToken = __int128{rate.seconds} * kNanosecondsPerSecond;
  auto& shard = buckets_[shardOf(key, kShards)];
  std::lock_guard lock(shard.mutex);
  auto it = shard.entries.find(key);
  if (it == shard.entries.end() || it->second.count != rate.count) return {};
  // Its queued deadline stays; the sweep then finds it full (or later) and forgets it.
  it->second.due = std::max(it->second.due - perToken, scaledNow);
  return {};
}

template <typename Shards>
std::size_t MemoryStore::countEntries(const Shards& shards) {
  std::size_t total = 0;
  for (const auto& shard : shards) {
    std::lock_guard lock(shard.mutex);
    total += shard.entries.size();
  }
  return total;
}

std::size_t MemoryStore::challengeCount() const {
  return countEntries(challenges_);
}
std::size_t MemoryStore::bucketCount() const {
  return countEntries(buckets_);
}

}  // namespace state
