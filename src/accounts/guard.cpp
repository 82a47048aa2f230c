/*
 * Decides whether a sign-up, a challenge or a log-in may go on, by counting attempts in buckets of
 * a state store. readGuardSettings checks the configuration and Guard::open connects the store. A
 * request then passes admit, which counts per client, and a log-in also passes admitLogin, which
 * counts per name and returns a charge that forgiveLogin can give back. The store calls of a
 * request draw on the Budget handed from one to the next. When the store fails, sign-ups are
 * refused with a 500, while challenges and log-ins go on without the limit.
 */
#include "accounts/guard.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "accounts/events.h"
#include "config/values.h"
#include "http/reply.h"
#include "log.h"
#include "metrics/metrics.h"
#include "session/store.h"
#include "state/redis_store.h"
#include "text/ascii.h"

namespace accounts {
namespace {

constexpr std::int64_t kSkipLogInterval = 60;  // seconds between "limits skipped" lines

// Whole seconds, at least 1, within 32 bits.
constexpr std::uint64_t kLongestLifetime = 4294967295;

// An empty or blank setting means X-Forwarded-For. Any other unknown word gives nullopt, which
// readGuardSettings reports as an error, so that a misspelt header name does not quietly become
// the default.
std::optional<GuardSettings::ForwardedHeader> parseForwardedHeader(std::string_view text) {
  std::string_view s = ascii::trimBlanks(text);
  if (s.empty() || ascii::equalsIgnoreCase(s, "x-forwarded-for")) {
    return GuardSettings::ForwardedHeader::XForwardedFor;
  }
  if (ascii::equalsIgnoreCase(s, "forwarded")) return GuardSettings::ForwardedHeader::Forwarded;
  return std::nullopt;
}

// Whether a limit hit on bucket is to be logged now: at most once a minute per bucket, so that
// a client that keeps knocking writes a line a minute, not one per request. Per process.
bool firstHitThisMinute(const std::string& bucket) {
  // The mutex guards the map, which all threads of the process share.
  static std::mutex mutex;
  static std::unordered_map<std::string, std::int64_t> lastLogged;
  constexpr std::size_t kMostRemembered = 10000;
  std::int64_t now = std::time(nullptr);
  std::lock_guard lock(mutex);
  // Keeps memory bounded when hits come from very many buckets. Dropping everything costs little:
  // a bucket logged within the last minute may be logged once more.
  if (lastLogged.size() > kMostRemembered) lastLogged.clear();
  auto [it, fresh] = lastLogged.try_emplace(bucket, now);
  // Only a logged hit moves the time. Hits at seconds 100, 130 and 160 are logged at 100, skipped
  // at 130 (30 is under 60) and logged again at 160.
  if (!fresh && now - it->second < 60) return false;
  it->second = now;
  return true;
}

// The metric counts every hit; only the log line is held back by firstHitThisMinute.
void noteLimitHit(const Guard& guard, const http::Context& ctx, const std::string& bucket,
                  std::string_view limit, std::string_view username) {
  metrics::service().limited.with(limit).add();
  if (!firstHitThisMinute(bucket)) return;
  logEvent(Event::LimitHit, clientText(guard, ctx.request), username, limit);
}

// The 429 of every limit: nothing else is done for the request.
void tooManyRequests(http::Context& ctx, std::int64_t retryAfterSeconds,
                     const Guard::Refusal& refuse, std::string_view text = "Too many requests") {
  // Set before refuse runs, so that a page answering in place of the plain text carries the header
  // too. The text is used only when there is no refuse.
  ctx.response.setHeader("Retry-After", std::to_string(retryAfterSeconds));
  if (refuse) return refuse(ctx, retryAfterSeconds);
  http::textReply(ctx, 429, text);
}

// What the per-name limits answer, so that a page can tell the owner that waiting is not the
// only way in.
constexpr std::string_view kTooManyForName = "Too many failed log-ins for this name";

void storeFailedOnSignup(http::Context& ctx, std::string_view error) {
  metrics::service().stateStoreErrors.add();
  console::errorLine("[ERROR] Failed to reach state store in /api/signup at", error);
  http::textReply(ctx, 500, "Failed to reach state store");
}

// The name is the start of the bucket key as well as part of the metric's label, so a changed name
// also starts new, empty buckets in the store.
constexpr std::string_view limitName(Guard::Limit limit) {
  switch (limit) {
    case Guard::Limit::Signup:
      return "signup";
    case Guard::Limit::Challenge:
      return "challenge";
    case Guard::Limit::Login:
      return "login";
  }
  return "";
}

}  // namespace

// Stops at the first value that cannot be read and returns its error; settings are handed out only
// when every value has passed, so a Guard is not built from half of them.
std::expected<GuardSettings, std::string> readGuardSettings(const config::Config& configuration) {
  GuardSettings settings;
  settings.stateStore = configuration.get("Config.statestore");
  // Checked here, where the error can say where the address was set; Guard::open opens it.
  if (!settings.stateStore.empty()) {
    if (auto address = state::parseRedisAddress(settings.stateStore); !address) {
      return std::unexpected(
          config::valueError(configuration, "Config.statestore", address.error()));
    }
  }
  // Each row ties a key to its default and to the member of the local settings that the loop below
  // fills through out. The rates further down work the same way.
  struct {
    const char* key;
    std::int64_t fallback;
    std::int64_t* out;
  } lifetimes[] = {
      {"Config.challengelifetime", GuardSettings::kDefaultChallengeLifetime,
       &settings.challengeLifetime},
      {"Config.devicelifetime", GuardSettings::kDefaultDeviceLifetime, &settings.deviceLifetime},
  };
  for (const auto& lifetime : lifetimes) {
    auto parsed =
        config::readWholeNumber(configuration, lifetime.key,
                                static_cast<std::uint64_t>(lifetime.fallback), 1, kLongestLifetime);
    if (!parsed) return std::unexpected(parsed.error());
    *lifetime.out = static_cast<std::int64_t>(*parsed);
  }
  struct {
    const char* key;
    abuse::Rate fallback;
    abuse::Rate* out;
  } rates[] = {
      {"Config.signuprate", abuse::kDefaultSignupRate, &settings.signupRate},
      {"Config.challengerate", abuse::kDefaultChallengeRate, &settings.challengeRate},
      {"Config.loginrate", abuse::kDefaultLoginRate, &settings.loginRate},
      {"Config.userloginrate", abuse::kDefaultUserLoginRate, &settings.userLoginRate},
      {"Config.usernamerate", abuse::kDefaultUsernameRate, &settings.usernameRate},
  };
  for (const auto& rate : rates) {
    auto parsed = abuse::readRate(configuration, rate.key, rate.fallback);
    if (!parsed) return std::unexpected(parsed.error());
    *rate.out = *parsed;
  }
  auto trusted = abuse::TrustedProxies::parse(configuration.get("Config.trustedproxies"));
  if (!trusted) {
    return std::unexpected(
        config::valueError(configuration, "Config.trustedproxies", trusted.error()));
  }
  settings.trustedProxies = std::move(*trusted);
  auto forwarded = parseForwardedHeader(configuration.get("Config.forwardedheader"));
  if (!forwarded) {
    return std::unexpected(config::valueError(
        configuration, "Config.forwardedheader",
        "not a header to read the client from (want x-forwarded-for or forwarded)"));
  }
  settings.forwardedHeader = *forwarded;
  auto prefix =
      config::readWholeNumber(configuration, "Config.ipv6prefix", GuardSettings::kDefaultIpv6Prefix,
                              abuse::kMinIpv6Prefix, abuse::kMaxIpv6Prefix);
  if (!prefix) return std::unexpected(prefix.error());
  settings.ipv6Prefix = static_cast<unsigned>(*prefix);
  auto reserved = abuse::ReservedNames::parse(configuration.get("Config.reservednames"));
  if (!reserved) {
    return std::unexpected(
        config::valueError(configuration, "Config.reservednames", reserved.error()));
  }
  settings.reservedNames = std::move(*reserved);
  auto passwordRules = readPasswordRules(configuration);
  if (!passwordRules) return std::unexpected(passwordRules.error());
  settings.passwordRules = *passwordRules;
  settings.secretKey = configuration.get("Config.secretkey");
  auto secure = config::readTruth(configuration, "Config.securecookies", false);
  if (!secure) return std::unexpected(secure.error());
  settings.secureCookies = *secure;
  return settings;
}

// "::1:8080" gives the host "::1", and "[::1]:8080" gives the same after the brackets are taken
// off. Without a colon, or with anything but one to five digits after the last one, there is no
// address.
std::optional<abuse::Address> peerAddress(std::string_view remote) {
  // The server joins the address and ":port" without brackets, so the port is what follows
  // the last colon, also for IPv6 (where parseHop would take "::1:8080" as one address).
  auto colon = remote.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view port = remote.substr(colon + 1);
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ascii::isDigit)) {
    return std::nullopt;
  }
  std::string_view host = remote.substr(0, colon);
  // More than two characters, so that "[]" is not cut down to an empty host.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return abuse::Address::parse(host);
}

// The peer of the connection comes first: without it no header is looked at. Only the configured
// header is collected, and the other list stays empty; clientAddress then weighs the lines against
// the trusted proxies.
std::optional<abuse::Address> requestClient(const GuardSettings& settings,
                                            const http::Request& request) {
  std::optional<abuse::Address> peer = peerAddress(request.remote);
  if (!peer) return std::nullopt;
  const std::string_view header =
      settings.forwardedHeader == GuardSettings::ForwardedHeader::Forwarded ? "Forwarded"
                                                                            : "X-Forwarded-For";
  abuse::ForwardingHeaders headers;
  auto& lines = settings.forwardedHeader == GuardSettings::ForwardedHeader::Forwarded
                    ? headers.forwarded
                    : headers.forwardedFor;
  // A header may come in several lines that together form one list, so all of them are kept, in
  // the order they arrived.
  for (const auto& [name, value] : request.headers) {
    if (ascii::equalsIgnoreCase(name, header)) lines.push_back(value);
  }
  return abuse::clientAddress(settings.trustedProxies, *peer, headers);
}

std::string clientBucket(std::string_view limit, const GuardSettings& settings,
                         const http::Request& request, unsigned ipv6Prefix) {
  std::string key(limit);
  key += ':';
  std::optional<abuse::Address> client = requestClient(settings, request);
  // Clients whose address cannot be read share one bucket per limit, such as "signup:unknown",
  // instead of going uncounted.
  if (!client) return key + "unknown";
  return key + abuse::bucketKey(*client, ipv6Prefix);
}

std::expected<std::unique_ptr<Guard>, std::string> Guard::open(GuardSettings settings) {
  // Opened before settings is moved into the Guard, as the move may leave the address empty.
  auto store = state::openStateStore(settings.stateStore);
  if (!store) return std::unexpected("Config.statestore: " + store.error());
  return std::make_unique<Guard>(std::move(settings), std::move(*store));
}

// devices_ is built from settings_, not from the parameter, which has been moved from by then.
// Members are initialized in the order of their declaration, so settings_ has to be declared
// before devices_.
Guard::Guard(GuardSettings settings, std::unique_ptr<state::StateStore> store)
    : settings_(std::move(settings)),
      devices_(settings_.secretKey, settings_.deviceLifetime),
      store_(std::move(store)) {}

// On true the caller goes on. On false the answer has already been written, a 429 or the 500 of a
// failed store, and the caller must return without writing another.
bool Guard::admit(http::Context& ctx, state::Budget& budget, Limit limit,
                  const Refusal& refuse) const {
  const abuse::Rate& rate = limit == Limit::Signup      ? settings_.signupRate
                            : limit == Limit::Challenge ? settings_.challengeRate
                                                        : settings_.loginRate;
  // A count of 0 switches the limit off, and the store is not asked at all.
  if (rate.count == 0) return true;
  // A sign-up or a challenge counts per network: a subscriber holds many /64s. A log-in per /64.
  unsigned prefix = limit == Limit::Login ? abuse::kMaxIpv6Prefix : settings_.ipv6Prefix;
  std::string bucket = clientBucket(limitName(limit), settings_, ctx.request, prefix);
  auto taken =
      budget.spend([&](state::Deadline deadline) { return store_->take(bucket, rate, deadline); });
  if (!taken) {
    if (limit != Limit::Signup) {
      noteSkipped(taken.error());
      return true;
    }
    storeFailedOnSignup(ctx, taken.error());
    return false;
  }
  if (taken->allowed) return true;
  // The username is left empty: this limit counts clients, and the form handlers call it before
  // they read the body.
  noteLimitHit(*this, ctx, bucket, std::string(limitName(limit)) + " limit", "");
  tooManyRequests(ctx, taken->retryAfterSeconds, refuse);
  return false;
}

// The empty string stands for "no known device"; admitLogin chooses its buckets by it. The name is
// part of the check, so a cookie issued for one name does not help with another.
std::string Guard::knownDevice(const http::Request& request, std::string_view username) const {
  std::optional<std::string> cookie = request.cookie(session::kDeviceCookieName);
  if (!cookie) return {};
  auto device = devices_.verify(*cookie, username, std::time(nullptr));
  // A cookie for another name (a shared browser) or an old one is no error: the attempt is
  // counted as any other.
  return device ? std::move(device->id) : std::string();
}

// Each attempt is counted before its outcome is known, and charge records what was taken so that
// it can be refunded. nullopt means that the 429 has been written.
std::optional<Guard::LoginCharge> Guard::admitLogin(http::Context& ctx, state::Budget& budget,
                                                    std::string_view username,
                                                    const Refusal& refuse) const {
  LoginCharge charge;
  charge.device = knownDevice(ctx.request, username);
  // The name last in each key: what comes before it has a fixed form, so that no name can be
  // written to land in another name's bucket.
  std::vector<std::pair<std::string, abuse::Rate>> buckets;
  // A known browser is counted in a bucket of its own and not in "username:", which everyone
  // trying the name shares. So failures from elsewhere that fill the shared bucket do not lock the
  // owner out of that browser.
  if (!charge.device.empty()) {
    buckets.emplace_back("userdevice:" + charge.device + ":" + std::string(username),
                         settings_.userLoginRate);
  } else {
    // The client's own bucket comes before the shared one. A client past its own limit is refused
    // there, before it can use up any more of "username:".
    buckets.emplace_back(
        clientBucket("userlogin", settings_, ctx.request) + ":" + std::string(username),
        settings_.userLoginRate);
    buckets.emplace_back("username:" + std::string(username), settings_.usernameRate);
  }
  for (auto& [bucket, rate] : buckets) {
    if (rate.count == 0) continue;
    auto taken = budget.spend(
        [&](state::Deadline deadline) { return store_->take(bucket, rate, deadline); });
    // The first failure ends the counting and lets the log-in go on. The charge still lists what
    // earlier buckets gave, so that can be refunded.
    if (!taken) {
      noteSkipped(taken.error());
      return charge;
    }
    if (!taken->allowed) {
      // A refused attempt costs nothing: what an earlier bucket gave goes back.
      forgiveLogin(budget, charge);
      noteLimitHit(*this, ctx, bucket, "failed log-ins for this name", username);
      tooManyRequests(ctx, taken->retryAfterSeconds, refuse, kTooManyForName);
      return std::nullopt;
    }
    // Added only once the store has allowed it, so a refund never covers a bucket that gave
    // nothing. If "userlogin:" allows and "username:" refuses, taken holds just the first, and
    // that one is refunded. The move comes last because the refusal above still needs bucket.
    charge.taken.emplace_back(std::move(bucket), rate);
  }
  return charge;
}

void Guard::forgiveLogin(state::Budget& budget, const LoginCharge& charge) const {
  for (const auto& [bucket, rate] : charge.taken) {
    auto given = budget.spend(
        [&](state::Deadline deadline) { return store_->refund(bucket, rate, deadline); });
    // Gives up at the first failure instead of spending more of the budget on a store that does
    // not answer; the remaining buckets keep their count.
    if (!given) return noteSkipped(given.error());
  }
}

void Guard::rememberDevice(http::Context& ctx, std::string_view username,
                           const LoginCharge& charge) const {
  // One reading of the clock serves both the signed value and the cookie's own expiry.
  std::int64_t now = std::time(nullptr);
  auto value = devices_.issue(username, now, charge.device);
  if (!value) return;  // an empty secret, or no random bytes: the log-in stands without it
  session::CookieOptions options;
  options.maxAge = devices_.lifetime();
  // Page scripts cannot read the cookie, and with Strict the browser leaves it out of requests
  // that other sites start.
  options.httpOnly = true;
  options.secure = settings_.secureCookies;
  options.sameSite = session::SameSite::Strict;
  // Added, not set: a response can carry several Set-Cookie lines, and this one must not replace
  // another.
  ctx.response.addHeader(
      "Set-Cookie", session::setCookieHeader(session::kDeviceCookieName, *value, options, now));
}

// Refused leaves the answer to the caller, while StoreFailed means that the 500 has been written.
// The age is checked first, so an expired challenge costs no call to the store.
Guard::Spend Guard::spendChallenge(http::Context& ctx, state::Budget& budget,
                                   std::string_view token,
                                   std::optional<std::int64_t> savedAt) const {
  if (!savedAt) return Spend::Refused;
  // A cookie from the future (only the key's holder can make one) counts as just saved.
  std::int64_t age = std::max<std::int64_t>(0, std::time(nullptr) - *savedAt);
  if (age > settings_.challengeLifetime) return Spend::Refused;
  // Remembered until the challenge would have expired anyway.
  std::chrono::seconds remember(std::max<std::int64_t>(1, settings_.challengeLifetime - age));
  // With a lifetime of 600 seconds and a challenge saved 200 seconds ago, the key is remembered
  // for 400. At an age of exactly 600 nothing would be left, hence the least of 1 second.
  std::string key = state::challengeKey(token);
  auto spent = budget.spend(
      [&](state::Deadline deadline) { return store_->spendChallenge(key, remember, deadline); });
  if (!spent) {
    storeFailedOnSignup(ctx, spent.error());
    return Spend::StoreFailed;
  }
  return *spent ? Spend::Spent : Spend::Refused;
}

void Guard::noteSkipped(std::string_view error) const {
  metrics::service().stateStoreErrors.add();
  std::int64_t now = std::time(nullptr);
  std::int64_t last = lastSkipLogged_.load(std::memory_order_relaxed);
  // 0 means that no line has been written yet, so the first failure is logged at once. The metric
  // above counts the failures that are not logged, too.
  if (last != 0 && now - last < kSkipLogInterval) return;
  // Of threads that fail together, the one whose exchange wins writes the line.
  if (!lastSkipLogged_.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
  console::errorLine("[ERROR] State store unreachable, limits skipped at", error);
}

}  // namespace accounts
