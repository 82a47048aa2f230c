/*
 * Keeps spent challenges and token buckets in Redis, reached over blocking hiredis connections. A
 * take or refund goes through runBucketScript to a Lua script that Redis runs atomically, while a
 * spent challenge is a single SET; both go through run, which borrows an idle connection or opens
 * one, sends the command and puts the connection back. The idle list is the state that calls
 * share, and poolMutex_ guards it only while a connection is taken or returned, never during
 * network traffic. The caller's deadline is turned into a fresh socket timeout before each wait,
 * so time used by one step shortens the next.
 */
#include "state/redis_store.h"

#include <hiredis/hiredis.h>
#include <signal.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <memory>
#include <optional>

#include "state/hex_digest.h"
#include "text/ascii.h"

namespace state {

namespace {

// Refills the bucket KEYS[1] (ARGV[1] tokens per ARGV[2] seconds) by the microseconds elapsed
// on Redis's clock and takes one token. The key holds the bucket's theoretical arrival time:
// the moment it is full again, which is also when the key expires. Returns 0 when allowed,
// otherwise the whole seconds (>= 1) until the next token.
constexpr std::string_view kTakeScript = R"lua(
local count = tonumber(ARGV[1])
local period = tonumber(ARGV[2]) * 1000000
local clock = redis.call('TIME')
local now = tonumber(clock[1]) * 1000000 + tonumber(clock[2])
local due = tonumber(redis.call('GET', KEYS[1])) or now
if due < now then due = now end
local next = due + period / count
local over = next - now - period
if over > 0 then
  return math.max(1, math.ceil(over / 1000000))
end
redis.call('SET', KEYS[1], string.format('%.3f', next), 'PX',
           math.max(1, math.ceil((next - now) / 1000)))
return 0
)lua";

// Gives back one token of the bucket KEYS[1] (same arguments as the take): moves its arrival
// time back by one token's period, and drops the key once that makes the bucket full.
constexpr std::string_view kRefundScript = R"lua(
local due = tonumber(redis.call('GET', KEYS[1]))
if not due then return 0 end
local clock = redis.call('TIME')
local now = tonumber(clock[1]) * 1000000 + tonumber(clock[2])
due = due - tonumber(ARGV[2]) * 1000000 / tonumber(ARGV[1])
if due <= now then
  redis.call('DEL', KEYS[1])
  return 0
end
redis.call('SET', KEYS[1], string.format('%.3f', due), 'PX', math.max(1, math.ceil((due - now) / 1000)))
return 0
)lua";

// Caps the connections kept idle, not those open: release closes what comes back beyond this
// number.
constexpr std::size_t kMaxIdleConnections = 64;
// Longer would overflow the in-process store's nanoseconds; nothing needs it.
constexpr std::int64_t kMaxRemember = std::int64_t{1} << 31;

static_assert(Budget::kPerRequest == RedisStore::kConnectTimeout + RedisStore::kCommandTimeout,
              "a request's budget is what one connect and one command may wait");

constexpr std::string_view kPastDeadline = "redis: out of time, command not sent";

// What the next step may wait: its own limit, or less when the deadline comes sooner; nothing
// once less than a millisecond is left, since a zero socket timeout would mean no timeout.
std::optional<std::chrono::milliseconds> allowance(std::chrono::milliseconds limit,
                                                   Deadline deadline) {
  auto now = std::chrono::steady_clock::now();
  if (deadline <= now) return std::nullopt;
  // Rounded down so that the wait cannot outlast the deadline: 40.9 ms left gives 40 ms, and 0.7
  // ms left gives 0, which the next line turns into nothing.
  auto left = std::chrono::floor<std::chrono::milliseconds>(deadline - now);
  if (left < std::chrono::milliseconds(1)) return std::nullopt;
  return std::min(limit, left);
}

// Splits into whole seconds and the remaining microseconds: 1500 ms becomes 1 s and 500000 us.
timeval toTimeval(std::chrono::milliseconds span) {
  return timeval{static_cast<time_t>(span.count() / 1000),
                 static_cast<suseconds_t>(span.count() % 1000 * 1000)};
}

std::string redisError(const redisContext* context) {
  return std::string("redis: ") + (context->errstr[0] ? context->errstr : "connection failed");
}

// A blocking read past SO_RCVTIMEO fails with EAGAIN: Redis is there but stalled. Read errno
// right after the failed command.
bool timedOut(const redisContext* context) {
  return context->err == REDIS_ERR_IO && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::string noReplyWithin(std::chrono::milliseconds wait) {
  return "redis: no reply within " + std::to_string(wait.count()) + " ms";
}

// Accepts text only when the number fills it completely: "12x", an empty text and a value out of
// Number's range all fail. On "12x" out has already been set to 12, so callers must drop it when
// this returns false.
template <typename Number>
bool readNumber(std::string_view text, Number& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

std::unexpected<std::string> badAddress(std::string_view address, std::string_view why) {
  return std::unexpected("cannot read the state store address \"" + std::string(address) +
                         "\": " + std::string(why));
}

bool isHostCharacter(char c) {
  return ascii::isAlnum(c) || c == '.' || c == '-' || c == '_';
}

// Checks only the alphabet, so a malformed address such as "1:2" passes here and fails when
// connecting. A zone suffix is refused, since '%' is not in the set.
bool isIpv6Character(char c) {
  return ascii::isHexDigit(c) || c == ':' || c == '.';
}

}  // namespace

std::expected<RedisAddress, std::string> parseRedisAddress(std::string_view address) {
  constexpr std::string_view kTcp = "redis://", kUnix = "unix://";
  RedisAddress parsed;
  if (address.starts_with(kUnix)) {
    std::string_view rest = address.substr(kUnix.size());
    std::string_view path = rest.substr(0, rest.find('?'));
    if (!path.starts_with('/') || path.size() < 2) {
      return badAddress(address, "the socket path must be absolute");
    }
    // A path of exactly sizeof(sun_path) bytes is refused too, because the terminating NUL needs
    // the last one.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
      return badAddress(address, "the socket path is too long");
    }
    parsed.socketPath = path;
    // The path is shorter than the rest only when a '?' was found, and the + 1 below skips it. A
    // bare "?" leaves an empty query, which is refused.
    if (path.size() < rest.size()) {
      std::string_view query = rest.substr(path.size() + 1);
      if (!query.starts_with("db=") || !readNumber(query.substr(3), parsed.db)) {
        return badAddress(address, "the only option is db=<number>");
      }
    }
    return parsed;
  }
  if (!address.starts_with(kTcp)) {
    return badAddress(address, "expected redis://host[:port][/db] or unix:///path[?db=N]");
  }
  std::string_view rest = address.substr(kTcp.size());
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view db = rest.substr(slash + 1);
    // A trailing slash with nothing after it is accepted and keeps the default database.
    if (!db.empty() && !readNumber(db, parsed.db)) {
      return badAddress(address, "the database must be a number");
    }
  }
  std::string_view host = authority, port;
  bool hasPort = false;
  // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:6380"
  // gives host "::1", then ":6380" as the remainder, hence port "6380".
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return badAddress(address, "unclosed [ in the host");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      return badAddress(address, "expected :port after the host");
    }
    hasPort = !after.empty();
    if (hasPort) port = after.substr(1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), isIpv6Character)) {
      return badAddress(address, "not an IPv6 address in brackets");
    }
  } else {
    std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      hasPort = true;
      // Tested before the empty host, so that an unbracketed "::1", which splits into an empty
      // host and port ":1", gets the message about brackets.
      if (port.find(':') != std::string_view::npos) {
        return badAddress(address, "an IPv6 host goes in brackets");
      }
    }
    if (host.empty()) return badAddress(address, "no host");
    if (!std::all_of(host.begin(), host.end(), isHostCharacter)) {
      return badAddress(address, "the host may hold letters, digits, '.', '-' and '_'");
    }
  }
  // hasPort tells "host:" from "host": the first has an empty port and is refused, the second
  // keeps the default port.
  if (hasPort && (!readNumber(port, parsed.port) || parsed.port == 0)) {
    return badAddress(address, "the port must be a number from 1 to 65535");
  }
  parsed.host = host;
  return parsed;
}

// Owns one hiredis reply and frees it when destroyed. The view from text() points into that reply,
// so it must not outlive this object; errorText() makes a copy.
struct RedisStore::Reply {
  struct Free {
    void operator()(redisReply* reply) const { freeReplyObject(reply); }
  };
  std::unique_ptr<redisReply, Free> reply;

  bool isError() const { return reply->type == REDIS_REPLY_ERROR; }
  std::string_view text() const { return {reply->str, reply->len}; }
  std::string errorText() const { return "redis: " + std::string(text()); }
};

// Opens no connection, so an unreachable Redis first shows as the error of a command.
RedisStore::RedisStore(RedisAddress address) : address_(std::move(address)) {
  // hiredis writes with write(2): a connection Redis has closed must fail its command, not
  // end the process with SIGPIPE. A handler someone installed is left alone.
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    std::signal(SIGPIPE, SIG_IGN);
  }
}

// Closes only the idle connections and takes no lock: no call may still be running, since a
// borrowed connection is not in the list.
RedisStore::~RedisStore() {
  for (Connection& connection : idle_) redisFree(connection.context);
}

// Opens a connection and selects its database within the deadline. The caller owns the result and
// must release or free it.
std::expected<RedisStore::Connection, std::string> RedisStore::connect(Deadline deadline) const {
  auto connectWait = allowance(kConnectTimeout, deadline);
  if (!connectWait) return std::unexpected(std::string(kPastDeadline));
  timeval connectTimeout = toTimeval(*connectWait);
  redisContext* context =
      address_.host.empty()
          ? redisConnectUnixWithTimeout(address_.socketPath.c_str(), connectTimeout)
          : redisConnectWithTimeout(address_.host.c_str(), address_.port, connectTimeout);
  if (context == nullptr) return std::unexpected("redis: out of memory");
  // hiredis reports most connection failures through a context with err set, which still has to be
  // freed. The text is a copy made before that, as errstr lives inside the context.
  auto fail = [&](std::string text) {
    redisFree(context);
    return std::unexpected(std::move(text));
  };
  if (context->err) return fail(redisError(context));
  // Measured again because connecting has used part of the time left.
  auto wait = allowance(kCommandTimeout, deadline);
  if (!wait) return fail(std::string(kPastDeadline));
  if (redisSetTimeout(context, toTimeval(*wait)) != REDIS_OK) return fail(redisError(context));
  // A new connection starts on database 0. The selection lasts as long as the connection, so
  // pooled ones need no further SELECT.
  if (address_.db != 0) {
    auto* reply = static_cast<redisReply*>(redisCommand(context, "SELECT %u", address_.db));
    if (reply == nullptr || context->err) {
      bool stalled = timedOut(context);
      if (reply != nullptr) freeReplyObject(reply);
      return fail(stalled ? noReplyWithin(*wait) : redisError(context));
    }
    Reply selected{std::unique_ptr<redisReply, Reply::Free>(reply)};
    if (selected.isError()) return fail(selected.errorText());
  }
  return Connection{context, *wait};
}

// Takes only connections with no reply outstanding; a leftover reply would be read as the answer
// to the next caller's command.
void RedisStore::release(Connection connection) {
  {
    std::lock_guard lock(poolMutex_);
    if (idle_.size() < kMaxIdleConnections) {
      idle_.push_back(connection);
      return;
    }
  }
  // Closed outside the lock, so other threads need not wait for it.
  redisFree(connection.context);
}

// Sends one command and returns whatever Redis answers. An error reply from Redis counts as
// success here, so callers must check isError(); the failure side means that no usable reply
// arrived.
std::expected<RedisStore::Reply, std::string> RedisStore::run(
    const std::vector<std::string_view>& arguments, Deadline deadline) {
  // Past the deadline nothing is sent: Redis is not even asked for a connection.
  if (!allowance(kCommandTimeout, deadline)) return std::unexpected(std::string(kPastDeadline));
  Connection connection;
  {
    std::lock_guard lock(poolMutex_);
    if (!idle_.empty()) {
      connection = idle_.back();
      idle_.pop_back();
    }
  }
  // Only a connection that sat idle may have been closed by Redis in the meantime, so only such a
  // one earns a second attempt.
  bool pooled = connection.context != nullptr;
  std::vector<const char*> pointers;
  std::vector<std::size_t> lengths;
  for (auto argument : arguments) {
    pointers.push_back(argument.data());
    lengths.push_back(argument.size());
  }
  for (;;) {
    if (connection.context == nullptr) {
      auto fresh = connect(deadline);
      if (!fresh) return std::unexpected(fresh.error());
      connection = *fresh;
    }
    auto wait = allowance(kCommandTimeout, deadline);
    if (!wait) {
      // Nothing was sent on it, so the connection is still fit for reuse.
      release(connection);
      return std::unexpected(std::string(kPastDeadline));
    }
    redisContext* context = connection.context;
    // The timeout stays set on the socket between commands, so it is changed only when this wait
    // differs from the last.
    if (*wait != connection.timeout) {
      if (redisSetTimeout(context, toTimeval(*wait)) != REDIS_OK) {
        std::string text = redisError(context);
        redisFree(context);
        return std::unexpected(std::move(text));
      }
      connection.timeout = *wait;
    }
    auto* reply = static_cast<redisReply*>(redisCommandArgv(
        context, static_cast<int>(pointers.size()), pointers.data(), lengths.data()));
    if (reply == nullptr || context->err) {
      // Stalled: asking again would only double the wait.
      bool stalled = timedOut(context);
      if (reply != nullptr) freeReplyObject(reply);
      std::string text = stalled ? noReplyWithin(*wait) : redisError(context);
      redisFree(context);
      connection = {};
      // Clearing pooled limits this to one retry, and the emptied connection makes the loop open a
      // new one instead of drawing another idle one.
      if (pooled && !stalled) {
        pooled = false;
        continue;
      }
      return std::unexpected(std::move(text));
    }
    // The reply is allocated apart from the context, so the connection can serve another thread
    // while the caller still reads the reply.
    release(connection);
    return Reply{std::unique_ptr<redisReply, Reply::Free>(reply)};
  }
}

std::expected<bool, std::string> RedisStore::spendChallenge(std::string_view key,
                                                            std::chrono::seconds remember,
                                                            Deadline deadline) {
  std::string seconds = std::to_string(std::clamp<std::int64_t>(remember.count(), 1, kMaxRemember));
  // NX makes the test and the write one atomic step: of two simultaneous calls with the same key,
  // one gets OK and the other nil, meaning already spent. The clamp above turns a remember of 0
  // into 1, as Redis refuses an expiry of 0.
  auto reply = run({"SET", key, "1", "NX", "EX", seconds}, deadline);
  if (!reply) return std::unexpected(reply.error());
  if (reply->isError()) return std::unexpected(reply->errorText());
  if (reply->reply->type == REDIS_REPLY_NIL) return false;
  if (reply->reply->type == REDIS_REPLY_STATUS && reply->text() == "OK") return true;
  return std::unexpected("redis: unexpected reply to SET");
}

// sha must be the SHA-1 of script, the name under which Redis caches it. NOSCRIPT means that
// nothing ran, so sending the full script afterwards cannot count a token twice.
std::expected<RedisStore::Reply, std::string> RedisStore::runBucketScript(std::string_view script,
                                                                          const std::string& sha,
                                                                          std::string_view key,
                                                                          Rate rate,
                                                                          Deadline deadline) {
  std::string bucket = "quillon:bucket:" + std::string(key);
  std::string count = std::to_string(rate.count), seconds = std::to_string(rate.seconds);
  // "1" is the number of keys: bucket becomes KEYS[1], and count and seconds become ARGV[1] and
  // ARGV[2].
  auto reply = run({"EVALSHA", sha, "1", bucket, count, seconds}, deadline);
  if (reply && reply->isError() && reply->text().starts_with("NOSCRIPT")) {
    // Redis restarted or flushed its script cache; EVAL caches the script again.
    reply = run({"EVAL", script, "1", bucket, count, seconds}, deadline);
  }
  return reply;
}

std::expected<void, std::string> RedisStore::refund(std::string_view key, Rate rate,
                                                    Deadline deadline) {
  if (rate.count == 0 || rate.seconds == 0) return {};
  static const std::string kScriptSha = sha1Hex(kRefundScript);
  auto reply = runBucketScript(kRefundScript, kScriptSha, key, rate, deadline);
  if (!reply) return std::unexpected(reply.error());
  // The number returned is not examined: the script answers 0 whether it moved the bucket, deleted
  // it or found none.
  if (reply->isError()) return std::unexpected(reply->errorText());
  return {};
}

// With 5 tokens per 60 s each token is worth 12 s. Five takes at one instant move the arrival time
// of a full bucket to now + 60 s; a sixth would reach now + 72 s, 12 s over, so the script returns
// 12 and stores nothing. A rate with a zero in it means no limit and never contacts Redis, which
// also keeps the script from dividing by zero.
std::expected<Take, std::string> RedisStore::take(std::string_view key, Rate rate,
                                                  Deadline deadline) {
  if (rate.count == 0 || rate.seconds == 0) return Take{};
  static const std::string kScriptSha = sha1Hex(kTakeScript);
  auto reply = runBucketScript(kTakeScript, kScriptSha, key, rate, deadline);
  if (!reply) return std::unexpected(reply.error());
  if (reply->isError()) return std::unexpected(reply->errorText());
  if (reply->reply->type != REDIS_REPLY_INTEGER || reply->reply->integer < 0) {
    return std::unexpected("redis: unexpected reply to the bucket script");
  }
  if (reply->reply->integer == 0) return Take{};
  return Take{false, reply->reply->integer};
}

}  // namespace state
