// The mutable state that requests share: spent sign-up challenges and rate-limit buckets.
//
// Two implementations behind one interface: in the process (the default) and in Redis, so
// that several instances behind one proxy share it. Every store is safe for concurrent use;
// no call waits on a lock another key's call holds for longer than a map update.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace state {

// N requests per S seconds; count == 0 (or seconds == 0) means the limit is off.
struct Rate {
  std::uint32_t count = 0;
  std::uint32_t seconds = 0;
  friend bool operator==(const Rate&, const Rate&) = default;
};

// The outcome of taking one token: allowed, or refused with the whole seconds (>= 1) until
// the next token.
struct Take {
  bool allowed = true;
  std::int64_t retryAfterSeconds = 0;
  friend bool operator==(const Take&, const Take&) = default;
};

// Safe for concurrent use. Failures (Redis unreachable or erroring) are texts such as
// "redis: Connection refused"; the caller decides what a failure means for its route.
class StateStore {
 public:
  virtual ~StateStore() = default;

  // Marks the challenge named by key (see challengeKey) as spent for `remember` seconds (at
  // least one, at most 2^31). true when this call spent it, false when it was spent already.
  // Atomic: of N concurrent calls with one key exactly one gets true.
  virtual std::expected<bool, std::string> spendChallenge(std::string_view key,
                                                          std::chrono::seconds remember) = 0;

  // Takes one token from the bucket named by key: a token bucket of capacity rate.count,
  // refilled at rate.count per rate.seconds, starting full. Atomic per key. A key is meant to
  // be used with one rate (so the caller puts the limit's name in it).
  virtual std::expected<Take, std::string> take(std::string_view key, Rate rate) = 0;

  // Gives back one token taken from the bucket named by key with the same rate, never filling
  // it past full; a bucket that is full or gone is left alone. For limits that count only
  // failures: take before the attempt, refund when it succeeds.
  virtual std::expected<void, std::string> refund(std::string_view key, Rate rate) = 0;
};

// The key a challenge is remembered by: "quillon:spent:" + the hex SHA-256 of the form token,
// so neither the process nor Redis ever holds the token itself.
std::string challengeKey(std::string_view formToken);

// "" opens the in-process store. "redis://host[:port][/db]" (port 6379 and db 0 by default;
// an IPv6 host in brackets) or "unix:///absolute/path.sock[?db=N]" opens a Redis store.
// Anything else is an error naming the address. Opening Redis does not connect: Redis may
// come up later, and every command (re)connects as needed.
std::expected<std::unique_ptr<StateStore>, std::string> openStateStore(std::string_view address);

}  // namespace state
