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

#include <utility>
#include "metrics/metrics.h"

namespace state {

// When a call must have given up. Redis waits for each step (connect, command) the smaller of
// that step's own timeout and what is left before it, and a call made once it has passed
// fails at once without sending anything. The in-process store never waits, so it ignores it.
using Deadline = std::chrono::steady_clock::time_point;

// One request's time for the state store over all of its calls, so that a stalled or
// unreachable store costs the request at most kPerRequest however many calls it makes. Only
// time inside the calls counts: a slow database or password hash between two calls does not
// eat into what a later call may wait. One request only.
class Budget {
 public:
  // One Redis connect and one command at their own timeouts (500 ms + 1 s).
  static constexpr std::chrono::milliseconds kPerRequest{1500};

  explicit Budget(std::chrono::nanoseconds total = kPerRequest) : left_(total) {}

  // Runs call(deadline), the deadline being what is left from now, and takes the time the
  // call took off what is left.
  template <typename Call>
  auto spend(Call&& call) {
    auto start = std::chrono::steady_clock::now();
    auto result = std::forward<Call>(call)(Deadline(start + left_));
    auto took = std::chrono::steady_clock::now() - start;
    left_ -= took;
    metrics::service().stateStoreSeconds.observe(std::chrono::duration<double>(took).count());
    return result;
  }

  std::chrono::nanoseconds left() const { return left_; }

 private:
  std::chrono::nanoseconds left_;
};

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

// Safe for concurrent use. Failures (Redis unreachable, erroring, stalled past the deadline)
// are texts such as "redis: Connection refused"; the caller decides what a failure means for
// its route. Every call gives up by its deadline.
class StateStore {
 public:
  virtual ~StateStore() = default;

  // Marks the challenge named by key (see challengeKey) as spent for `remember` seconds (at
  // least one, at most 2^31). true when this call spent it, false when it was spent already.
  // Atomic: of N concurrent calls with one key exactly one gets true.
  virtual std::expected<bool, std::string> spendChallenge(std::string_view key,
                                                          std::chrono::seconds remember,
                                                          Deadline deadline) = 0;

  // Takes one token from the bucket named by key: a token bucket of capacity rate.count,
  // refilled at rate.count per rate.seconds, starting full. Atomic per key. A key is meant to
  // be used with one rate (so the caller puts the limit's name in it).
  virtual std::expected<Take, std::string> take(std::string_view key, Rate rate,
                                                Deadline deadline) = 0;

  // Gives back one token taken from the bucket named by key with the same rate, never filling
  // it past full; a bucket that is full or gone is left alone. For limits that count only
  // failures: take before the attempt, refund when it succeeds.
  virtual std::expected<void, std::string> refund(std::string_view key, Rate rate,
                                                  Deadline deadline) = 0;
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
