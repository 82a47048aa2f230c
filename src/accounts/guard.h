// The request guard of the account routes: per-client and per-user-name rate limits, the
// known-device cookie that lets a name's owner past the latter, the one spend of each sign-up
// challenge, its lifetime, the reserved user names and the rules for new passwords, over one
// state store.
//
// Built once at start-up from the settings and only read afterwards; safe for concurrent use
// (the store is, and the one mutable field is an atomic). Each request brings its own
// state::Budget, which all of that request's store calls share.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abuse/client_address.h"
#include "abuse/rate.h"
#include "abuse/reserved_names.h"
#include "accounts/password_rules.h"
#include "config/config.h"
#include "http/context.h"
#include "session/device_cookie.h"
#include "state/store.h"

namespace accounts {

// What readGuardSettings read. Built otherwise, the proxy and name lists start empty (no
// proxy trusted, no name reserved), not at their defaults; the password rules are theirs.
struct GuardSettings {
  static constexpr std::int64_t kDefaultChallengeLifetime = 1800;
  static constexpr unsigned kDefaultIpv6Prefix = 48;
  static constexpr std::int64_t kDefaultDeviceLifetime = 7776000;  // 90 days

  // Which header names the client behind a trusted proxy; the other is never read.
  enum class ForwardedHeader { XForwardedFor, Forwarded };

  std::string stateStore;  // Config.statestore: "" for in-process
  std::int64_t challengeLifetime = kDefaultChallengeLifetime;
  abuse::Rate signupRate = abuse::kDefaultSignupRate;
  abuse::Rate challengeRate = abuse::kDefaultChallengeRate;
  abuse::Rate loginRate = abuse::kDefaultLoginRate;
  abuse::Rate userLoginRate = abuse::kDefaultUserLoginRate;
  abuse::Rate usernameRate = abuse::kDefaultUsernameRate;
  std::string secretKey;  // Config.secretkey: the device cookie's MAC key is derived from it
  std::int64_t deviceLifetime = kDefaultDeviceLifetime;
  bool secureCookies = false;  // Config.securecookies: the device cookie is sent over HTTPS only
  abuse::TrustedProxies trustedProxies;
  ForwardedHeader forwardedHeader = ForwardedHeader::XForwardedFor;
  // The IPv6 network one client of the sign-up and challenge limits is (log-ins count per /64).
  unsigned ipv6Prefix = kDefaultIpv6Prefix;
  abuse::ReservedNames reservedNames;
  PasswordRules passwordRules;
};

// Reads Config.statestore, challengelifetime, signuprate, challengerate, loginrate,
// userloginrate, usernamerate, secretkey, devicelifetime, securecookies, trustedproxies,
// forwardedheader, ipv6prefix, reservednames, minpasswordlength and minpasswordscore; the
// empty text gives each default. The error names the first bad setting, its value and where it
// was set (config::valueError).
std::expected<GuardSettings, std::string> readGuardSettings(const config::Config& configuration);

// The connection's peer as an address of the per-client limits.
abuse::Address peerAddress(const http::PeerAddress& peer);

// The client a request comes from: its peer, or the hop a trusted proxy names in the header
// the settings choose; nullopt when the request has no peer.
std::optional<abuse::Address> requestClient(const GuardSettings& settings,
                                            const http::Request& request);

// The bucket a request from this client is counted under for the limit named limit:
// "<limit>:<client>", the client's IPv4 address or its IPv6 network of ipv6Prefix bits;
// "<limit>:unknown" when the request has no peer.
std::string clientBucket(std::string_view limit, const GuardSettings& settings,
                         const http::Request& request, unsigned ipv6Prefix = abuse::kMaxIpv6Prefix);

class Guard {
 public:
  // Opens the state store the settings name; its error names Config.statestore.
  static std::expected<std::unique_ptr<Guard>, std::string> open(GuardSettings settings);
  Guard(GuardSettings settings, std::unique_ptr<state::StateStore> store);

  enum class Limit { Signup, Challenge, Login };

  // Writes the body of a refused request's reply, after the guard has set Retry-After; empty
  // for the text reply 429 "Too many requests". Pages pass their own.
  using Refusal = std::function<void(http::Context&, std::int64_t retryAfterSeconds)>;

  // Takes a token from the request's client bucket of limit. false once the request has been
  // answered 429 with Retry-After (by refuse); the handler then does nothing more.
  // A failing store (also one that has used up the request's budget) admits the request,
  // except for Signup, where it answers 500 (logged): a sign-up is never let through
  // unchecked.
  bool admit(http::Context& ctx, state::Budget& budget, Limit limit,
             const Refusal& refuse = {}) const;

  // The buckets one log-in attempt took a token from, and the device it came from.
  struct LoginCharge {
    std::vector<std::pair<std::string, abuse::Rate>> taken;
    std::string device;  // the id of a valid device cookie for the name; empty without one
  };

  // Failed log-ins at username, which the caller has folded to ASCII lower case. A browser
  // with a valid device cookie for the name takes from that device's bucket alone. Any other
  // takes from the name's bucket for its client's network (userloginrate), then from the
  // name's bucket for every client (usernamerate). nullopt once answered 429, by refuse or
  // with the text reply "Too many failed log-ins for this name".
  std::optional<LoginCharge> admitLogin(http::Context& ctx, state::Budget& budget,
                                        std::string_view username,
                                        const Refusal& refuse = {}) const;
  // A log-in that succeeded gives its tokens back, so only failures count.
  void forgiveLogin(state::Budget& budget, const LoginCharge& charge) const;
  // After a successful log-in: sets the device cookie for username on the reply (before it is
  // written), keeping the device id the request's cookie had. Nothing with an empty secret.
  void rememberDevice(http::Context& ctx, std::string_view username,
                      const LoginCharge& charge) const;

  bool isReserved(std::string_view username) const {
    return settings_.reservedNames.isReserved(username);
  }
  // Why password may not be username's new password; nullopt when it may (password_rules.h).
  std::optional<PasswordRefusal> refusePassword(std::string_view password,
                                                std::string_view username) const {
    return checkPassword(settings_.passwordRules, password, username);
  }

  enum class Spend { Spent, Refused, StoreFailed };
  // Spends the challenge of a form token saved at savedAt: Refused when it is older than the
  // lifetime or was spent already; StoreFailed (logged, answered 500) when the store fails.
  Spend spendChallenge(http::Context& ctx, state::Budget& budget, std::string_view token,
                       std::optional<std::int64_t> savedAt) const;

  const GuardSettings& settings() const { return settings_; }
  state::StateStore& store() const { return *store_; }

 private:
  // Logs a store failure on a route whose limits are skipped, at most once a minute.
  void noteSkipped(std::string_view error) const;

  // The id of the request's device cookie when it is valid for username; empty otherwise.
  std::string knownDevice(const http::Request& request, std::string_view username) const;

  GuardSettings settings_;
  session::DeviceCookies devices_;
  std::unique_ptr<state::StateStore> store_;
  mutable std::atomic<std::int64_t> lastSkipLogged_{0};
};

}  // namespace accounts
