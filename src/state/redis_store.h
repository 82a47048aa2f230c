// The Redis state store: several instances behind one proxy share challenges and buckets.
//
// A spend is one `SET key 1 NX EX remember`; a take is one Lua script that refills by the time
// elapsed on Redis's own clock (so instances need not agree on theirs) and lets the key expire
// once the bucket is full again. Bucket keys are "quillon:bucket:" + the caller's key.
//
// Connections come from a small pool. Each connect and each command waits at most its own
// timeout, cut short by the call's deadline, so that an unreachable or stalled Redis fails
// fast; a connection that failed is dropped and the next command connects afresh. Opening
// one sets SIGPIPE to be ignored unless the process handles it. Safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "state/store.h"

struct redisContext;

namespace state {

// Where Redis listens: a TCP host and port, or a unix socket path; and the database number.
struct RedisAddress {
  std::string host;  // empty for a unix socket
  std::uint16_t port = 6379;
  std::string socketPath;
  std::uint32_t db = 0;
  friend bool operator==(const RedisAddress&, const RedisAddress&) = default;
};

// Reads "redis://host[:port][/db]" or "unix:///absolute/path[?db=N]"; the error says what is
// wrong with it.
std::expected<RedisAddress, std::string> parseRedisAddress(std::string_view address);

class RedisStore final : public StateStore {
 public:
  static constexpr std::chrono::milliseconds kConnectTimeout{500};
  static constexpr std::chrono::milliseconds kCommandTimeout{1000};

  explicit RedisStore(RedisAddress address);
  ~RedisStore() override;
  RedisStore(const RedisStore&) = delete;
  RedisStore& operator=(const RedisStore&) = delete;

  std::expected<bool, std::string> spendChallenge(std::string_view key,
                                                  std::chrono::seconds remember,
                                                  Deadline deadline) override;
  std::expected<Take, std::string> take(std::string_view key, Rate rate,
                                        Deadline deadline) override;
  std::expected<void, std::string> refund(std::string_view key, Rate rate,
                                          Deadline deadline) override;

 private:
  struct Reply;
  // A connection and the command timeout its socket holds now, so that it is set again only
  // when a deadline cuts it shorter (or lets it grow back).
  struct Connection {
    redisContext* context = nullptr;
    std::chrono::milliseconds timeout{0};
  };
  // One command on a pooled or new connection: a pooled connection that fails (Redis closed
  // it while idle, or restarted) is dropped and the command is tried once on a new one.
  std::expected<Reply, std::string> run(const std::vector<std::string_view>& arguments,
                                        Deadline deadline);
  std::expected<Connection, std::string> connect(Deadline deadline) const;
  // Back to the pool, or closed when the pool is full.
  void release(Connection connection);
  // EVALSHA of a bucket script with key and rate, loading it with EVAL when Redis lacks it.
  std::expected<Reply, std::string> runBucketScript(std::string_view script, const std::string& sha,
                                                    std::string_view key, Rate rate,
                                                    Deadline deadline);

  RedisAddress address_;
  // Idle connections; the mutex guards only a push or a pop, never a round trip.
  std::mutex poolMutex_;
  std::vector<Connection> idle_;
};

}  // namespace state
