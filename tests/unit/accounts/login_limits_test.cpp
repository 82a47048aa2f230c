// The failed-log-in limits: the buckets an attempt is counted in, and the device cookie that
// lets a name's owner past a lock-out that others caused.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <regex>

#include "../../support/peer_address.h"
#include "../../support/settings.h"
#include "accounts/guard.h"
#include "state/memory_store.h"

namespace {

using accounts::Guard;
using Buckets = std::vector<std::pair<std::string, abuse::Rate>>;

constexpr abuse::Rate kPerNetwork{2, 900};
constexpr abuse::Rate kPerName{3, 3600};

Guard guardWith(std::map<std::string, std::string> values) {
  values.emplace("Config.secretkey", "secret");
  values.emplace("Config.userloginrate", "2/900");
  values.emplace("Config.usernamerate", "3/3600");
  auto settings = accounts::readGuardSettings(test_support::settingsOf(values));
  return Guard(settings.value(), std::make_unique<state::MemoryStore>());
}

// A device cookie for username as the guard's own secret signs it, issued at issuedAt.
std::string deviceCookie(std::string_view username, std::string_view secret = "secret",
                         std::int64_t issuedAt = std::time(nullptr)) {
  session::DeviceCookies cookies(secret, 90 * 86400);
  return "knowndevice=" + cookies.issue(username, issuedAt).value();
}

// cookie with a byte at the start of its payload (the expiry) changed.
std::string tampered(std::string cookie) {
  char& c = cookie[std::string_view("knowndevice=").size() + 1];
  c = c == 'A' ? 'B' : 'A';
  return cookie;
}

struct Attempt {
  std::optional<Guard::LoginCharge> charge;
  http::Response response;
};

// One log-in attempt at username from client (through the loopback proxy), with cookie.
Attempt attempt(const Guard& guard, std::string_view username, const std::string& client,
                const std::string& cookie = "") {
  http::Request request;
  request.peer = test_support::peerAddress("127.0.0.1");
  request.headers = {{"X-Forwarded-For", client}};
  if (!cookie.empty()) request.headers.emplace_back("Cookie", cookie);
  Attempt out;
  http::Context ctx(request, out.response);
  state::Budget budget;
  out.charge = guard.admitLogin(ctx, budget, username);
  return out;
}

void expectRefusedForTheName(const Attempt& a, const char* retryAfter) {
  ASSERT_FALSE(a.charge.has_value());
  EXPECT_EQ(a.response.status(), 429);
  EXPECT_EQ(a.response.body(), "Too many failed log-ins for this name");
  EXPECT_EQ(a.response.header("Retry-After").value_or(""), std::string_view(retryAfter));
}

TEST(LoginLimitsTest, EachAttemptIsCountedUnderItsNameWithItsNetworkAndAlone) {
  Guard guard = guardWith({});
  std::string aliceDevice = deviceCookie("alice");
  std::string id = attempt(guard, "alice", "192.0.2.1", aliceDevice).charge->device;
  ASSERT_EQ(id.size(), 32u);
  const struct {
    const char* client;
    std::string cookie;
    Buckets buckets;
  } cases[] = {
      {"192.0.2.1", "", {{"userlogin:192.0.2.1:alice", kPerNetwork}, {"username:alice", kPerName}}},
      // An IPv6 client by its /64, a mapped IPv4 one as itself.
      {"2001:db8:1:2::5",
       "",
       {{"userlogin:2001:db8:1:2::/64:alice", kPerNetwork}, {"username:alice", kPerName}}},
      {"::ffff:198.51.100.7",
       "",
       {{"userlogin:198.51.100.7:alice", kPerNetwork}, {"username:alice", kPerName}}},
      // A known device: its own bucket alone, whatever its network.
      {"203.0.113.9", aliceDevice, {{"userdevice:" + id + ":alice", kPerNetwork}}},
      // Another name's device cookie, or one of another key, is no device of this name.
      {"192.0.2.1",
       deviceCookie("bob"),
       {{"userlogin:192.0.2.1:alice", kPerNetwork}, {"username:alice", kPerName}}},
      {"192.0.2.1",
       deviceCookie("alice", "other secret"),
       {{"userlogin:192.0.2.1:alice", kPerNetwork}, {"username:alice", kPerName}}},
  };
  for (const auto& c : cases) {
    Guard fresh = guardWith({});
    Attempt a = attempt(fresh, "alice", c.client, c.cookie);
    ASSERT_TRUE(a.charge.has_value()) << c.client;
    EXPECT_EQ(a.charge->taken, c.buckets) << c.client << " " << c.cookie;
  }
  // A limit that is off takes nothing.
  EXPECT_EQ(attempt(guardWith({{"Config.usernamerate", "0"}}), "alice", "192.0.2.1").charge->taken,
            (Buckets{{"userlogin:192.0.2.1:alice", kPerNetwork}}));
  EXPECT_EQ(attempt(guardWith({{"Config.userloginrate", "0"}}), "alice", "192.0.2.1").charge->taken,
            (Buckets{{"username:alice", kPerName}}));
}

TEST(LoginLimitsTest, OneNetworkLocksOutOnlyItselfAndACrowdTheWholeName) {
  Guard guard = guardWith({});
  ASSERT_TRUE(attempt(guard, "alice", "192.0.2.1").charge);
  ASSERT_TRUE(attempt(guard, "alice", "192.0.2.1").charge);
  // Refused on its network's bucket, however often: the name's own bucket is not touched.
  for (int i = 0; i < 5; ++i) expectRefusedForTheName(attempt(guard, "alice", "192.0.2.1"), "450");
  EXPECT_TRUE(attempt(guard, "alice", "198.51.100.1").charge);
  EXPECT_TRUE(attempt(guard, "bob", "192.0.2.1").charge);
  // The name has had its 3 failures: every network is refused now, and the network's token
  // that the refused attempt took goes back.
  expectRefusedForTheName(attempt(guard, "alice", "203.0.113.1"), "1200");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(guard.store().take("userlogin:203.0.113.1:alice", kPerNetwork, {})->allowed);
  }
}

TEST(LoginLimitsTest, AKnownDeviceGetsInDuringALockOutOnItsOwnBudget) {
  Guard guard = guardWith({});
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(attempt(guard, "alice", "198.51.100." + std::to_string(i)).charge);
  expectRefusedForTheName(attempt(guard, "alice", "198.51.100.9"), "1200");

  std::string device = deviceCookie("alice");
  EXPECT_TRUE(attempt(guard, "alice", "198.51.100.9", device).charge);
  EXPECT_TRUE(attempt(guard, "alice", "198.51.100.9", device).charge);
  expectRefusedForTheName(attempt(guard, "alice", "198.51.100.9", device), "450");
  // Another browser that logged in before has a budget of its own.
  EXPECT_TRUE(attempt(guard, "alice", "198.51.100.9", deviceCookie("alice")).charge);

  const struct {
    const char* what;
    std::string cookie;
  } notKnown[] = {
      {"another name's", deviceCookie("bob")},
      {"another key's", deviceCookie("alice", "other secret")},
      {"expired", deviceCookie("alice", "secret", std::time(nullptr) - 90 * 86400 - 10)},
      {"tampered", tampered(device)},
  };
  for (const auto& c : notKnown) {
    SCOPED_TRACE(c.what);
    expectRefusedForTheName(attempt(guard, "alice", "198.51.100.9", c.cookie), "1200");
  }
}

TEST(LoginLimitsTest, ASuccessGivesBackWhatItTook) {
  Guard guard = guardWith({});
  std::string device = deviceCookie("alice");
  for (const std::string& cookie : {std::string(), device}) {
    SCOPED_TRACE(cookie);
    ASSERT_TRUE(attempt(guard, "alice", "192.0.2.1", cookie).charge);
    Attempt succeeded = attempt(guard, "alice", "192.0.2.1", cookie);
    state::Budget budget;
    guard.forgiveLogin(budget, *succeeded.charge);
    EXPECT_TRUE(attempt(guard, "alice", "192.0.2.1", cookie).charge);
    expectRefusedForTheName(attempt(guard, "alice", "192.0.2.1", cookie), "450");
  }
}

TEST(LoginLimitsTest, ALogInSetsTheDeviceCookieAndARenewalKeepsItsId) {
  const std::regex header(
      "knowndevice=([A-Za-z0-9_=-]+\\.[A-Za-z0-9_=-]+); Path=/; Expires=[A-Za-z]{3}, "
      "[0-9]{2} [A-Za-z]{3} [0-9]{4} [0-9:]{8} GMT; Max-Age=600; HttpOnly(; Secure)?; "
      "SameSite=Strict");
  for (const char* secure : {"", "true"}) {
    Guard guard = guardWith({{"Config.devicelifetime", "600"}, {"Config.securecookies", secure}});
    std::string cookie;
    for (int login = 0; login < 2; ++login) {
      Attempt a = attempt(guard, "alice", "192.0.2.1", cookie);
      http::Request request;
      http::Context ctx(request, a.response);
      guard.rememberDevice(ctx, "alice", *a.charge);
      std::smatch match;
      std::string set(a.response.header("Set-Cookie").value_or(""));
      ASSERT_TRUE(std::regex_match(set, match, header)) << set;
      EXPECT_EQ(match[2].matched, *secure != '\0') << set;
      std::string renewed = "knowndevice=" + match[1].str();
      if (login == 1) {
        // The renewal's device is the one the request came with.
        EXPECT_EQ(attempt(guard, "alice", "192.0.2.1", renewed).charge->device, a.charge->device);
      }
      cookie = renewed;
    }
  }
  // Without a secret nothing can be signed: the log-in goes on without a cookie.
  Guard unkeyed = guardWith({{"Config.secretkey", ""}});
  Attempt a = attempt(unkeyed, "alice", "192.0.2.1");
  http::Request request;
  http::Context ctx(request, a.response);
  unkeyed.rememberDevice(ctx, "alice", *a.charge);
  EXPECT_FALSE(a.response.header("Set-Cookie").has_value());
}

}  // namespace
