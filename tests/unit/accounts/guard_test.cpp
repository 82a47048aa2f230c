// The request guard: its settings, the client it counts a request under, and what it does
// when the state store fails.
#include "accounts/guard.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <regex>

#include "../../support/peer_address.h"
#include "../../support/settings.h"
#include "state/memory_store.h"

namespace {

using accounts::GuardSettings;

// Hands back the result unopened, so that tests of good values call value() and tests of bad ones
// read error(). Settings left out of the map take their defaults.
std::expected<GuardSettings, std::string> read(const std::map<std::string, std::string>& values) {
  return accounts::readGuardSettings(test_support::settingsOf(values));
}

// Pins the defaults, so changing one in the code has to be repeated here. Lifetimes are in
// seconds, and a rate is a count of requests and the seconds they are spread over: {5, 86400} is
// five sign-ups a day.
TEST(GuardSettingsTest, EmptyTextsGiveTheDefaults) {
  GuardSettings settings = read({}).value();
  EXPECT_EQ(settings.stateStore, "");
  EXPECT_EQ(settings.challengeLifetime, 1800);
  EXPECT_EQ(settings.signupRate, (abuse::Rate{5, 86400}));
  EXPECT_EQ(settings.challengeRate, (abuse::Rate{120, 600}));
  EXPECT_EQ(settings.loginRate, (abuse::Rate{60, 60}));
  EXPECT_EQ(settings.userLoginRate, (abuse::Rate{20, 900}));
  EXPECT_EQ(settings.usernameRate, (abuse::Rate{200, 3600}));
  EXPECT_EQ(settings.deviceLifetime, 90 * 86400);
  EXPECT_FALSE(settings.secureCookies);
  EXPECT_TRUE(settings.trustedProxies.contains(*abuse::Address::parse("127.0.0.9")));
  EXPECT_TRUE(settings.trustedProxies.contains(*abuse::Address::parse("::1")));
  EXPECT_TRUE(settings.reservedNames.isReserved("postmaster"));
  EXPECT_EQ(settings.forwardedHeader, GuardSettings::ForwardedHeader::XForwardedFor);
  EXPECT_EQ(settings.ipv6Prefix, 48u);
  EXPECT_EQ(settings.passwordRules.minLength, 8u);
  EXPECT_EQ(settings.passwordRules.minScore, 2);
}

// The rates use different numbers, 1/2, 3/4, 5/6 and 7/8, so that two settings swapped by mistake
// would show. The other values mostly differ from their defaults for the same reason: a setting
// that is never read would keep its default and fail.
TEST(GuardSettingsTest, ReadsEverySetting) {
  GuardSettings settings = read({{"Config.statestore", "unix:///run/redis.sock"},
                                 {"Config.challengelifetime", " 60 "},
                                 {"Config.signuprate", "1/2"},
                                 {"Config.challengerate", "3/4"},
                                 {"Config.loginrate", "0"},
                                 {"Config.userloginrate", "5/6"},
                                 {"Config.usernamerate", "7/8"},
                                 {"Config.secretkey", "key"},
                                 {"Config.devicelifetime", "600"},
                                 {"Config.securecookies", "true"},
                                 {"Config.trustedproxies", "10.0.0.0/8"},
                                 {"Config.reservednames", "ops"},
                                 {"Config.forwardedheader", "Forwarded"},
                                 {"Config.ipv6prefix", "56"},
                                 {"Config.minpasswordlength", "12"},
                                 {"Config.minpasswordscore", "0"}})
                               .value();
  EXPECT_EQ(settings.passwordRules.minLength, 12u);
  EXPECT_EQ(settings.passwordRules.minScore, 0);
  EXPECT_EQ(settings.forwardedHeader, GuardSettings::ForwardedHeader::Forwarded);
  EXPECT_EQ(settings.ipv6Prefix, 56u);
  EXPECT_EQ(settings.stateStore, "unix:///run/redis.sock");
  EXPECT_EQ(settings.challengeLifetime, 60);
  EXPECT_EQ(settings.signupRate, (abuse::Rate{1, 2}));
  EXPECT_EQ(settings.challengeRate, (abuse::Rate{3, 4}));
  // Only the count matters here, since a count of 0 turns the limit off.
  EXPECT_EQ(settings.loginRate.count, 0u);
  EXPECT_EQ(settings.userLoginRate, (abuse::Rate{5, 6}));
  EXPECT_EQ(settings.usernameRate, (abuse::Rate{7, 8}));
  EXPECT_EQ(settings.secretKey, "key");
  EXPECT_EQ(settings.deviceLifetime, 600);
  EXPECT_TRUE(settings.secureCookies);
  EXPECT_FALSE(settings.trustedProxies.contains(*abuse::Address::parse("127.0.0.1")));
  EXPECT_TRUE(settings.reservedNames.isReserved("OPS"));
  EXPECT_FALSE(settings.reservedNames.isReserved("postmaster"));
}

// Range rows sit just outside the limits: 31 and 65 for a prefix of 32 to 64, 0 and 73 for a
// password length of 1 to 72. When a range changes, its message and these rows change together.
TEST(GuardSettingsTest, ABadValueNamesItsSettingAndWhereItWasSet) {
  const struct {
    const char* key;
    const char* value;
    const char* why;  // the start of what follows "<key> = \"<value>\" (<origin>): "
  } cases[] = {
      {"Config.challengelifetime", "0", "not a whole number from 1 to 4294967295"},
      {"Config.challengelifetime", "-5", "not a whole number from 1 to 4294967295"},
      {"Config.challengelifetime", "1e3", "not a whole number"},
      {"Config.challengelifetime", "99999999999", "not a whole number"},
      {"Config.signuprate", "ten", "not a rate"},
      {"Config.userloginrate", "1/0", "not a rate"},
      {"Config.usernamerate", "200", "not a rate"},
      {"Config.devicelifetime", "0", "not a whole number from 1 to 4294967295"},
      {"Config.devicelifetime", "90d", "not a whole number"},
      {"Config.trustedproxies", "localhost", "\"localhost\" is not an address"},
      {"Config.reservednames", "a,,b", "an empty entry"},
      {"Config.forwardedheader", "x-real-ip", "not a header to read the client from"},
      {"Config.ipv6prefix", "31", "not a whole number from 32 to 64"},
      {"Config.ipv6prefix", "65", "not a whole number from 32 to 64"},
      {"Config.ipv6prefix", "/48", "not a whole number from 32 to 64"},
      {"Config.securecookies", "yes", "not true or false (want true, false, 1 or 0)"},
      {"Config.minpasswordlength", "0", "not a whole number from 1 to 72"},
      {"Config.minpasswordlength", "73", "not a whole number from 1 to 72"},
      {"Config.minpasswordscore", "5", "not a whole number from 0 to 4"},
      {"Config.minpasswordscore", "strong", "not a whole number from 0 to 4"},
      {"Config.statestore", "redis://",
       "cannot read the state store address \"redis://\": no host"},
  };
  for (const auto& c : cases) {
    auto settings = read({{c.key, c.value}});
    ASSERT_FALSE(settings.has_value()) << c.key << "=" << c.value;
    const std::string head =
        std::string(c.key) + " = \"" + c.value + "\" (/etc/quillon/config.json line 2): " + c.why;
    EXPECT_TRUE(settings.error().starts_with(head)) << settings.error();
  }
  // Settings made by hand still meet the check when the store opens.
  GuardSettings unread;
  // Filled in directly, so readGuardSettings never sees it. The message from open can therefore
  // name the setting but not where it was set.
  unread.stateStore = "redis://";
  auto opened = accounts::Guard::open(unread);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(),
            "Config.statestore: cannot read the state store address \"redis://\": no host");
}

// Blanks around the value and its letter case do not matter, and an empty text means false. Other
// words are refused rather than read as false, so a mistyped value cannot quietly turn secure
// cookies off; truee shows that the whole word must match.
TEST(GuardSettingsTest, SecureCookiesIsATruthValue) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {
      {"true", true}, {"TRUE", true}, {" 1 ", true}, {"", false}, {"false", false}, {"0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read({{"Config.securecookies", c.value}}).value().secureCookies, c.on) << c.value;
  }
  for (const char* refused : {"on", "yes", "truee"}) {
    auto settings = read({{"Config.securecookies", refused}});
    ASSERT_FALSE(settings.has_value()) << refused;
    EXPECT_TRUE(settings.error().starts_with("Config.securecookies = \"")) << settings.error();
  }
}

// The test helper turns the text into the form a request carries, and accounts::peerAddress turns
// that back. A mapped address comes out as plain IPv4, so one client gets the same bucket over an
// IPv4 or an IPv6 socket.
TEST(PeerAddressTest, ThePeersBytesAreTheAddressTheLimitsCount) {
  const struct {
    const char* peer;
    const char* address;
  } cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"::1", "::1"},
      {"2001:db8::1", "2001:db8::1"},
      {"::ffff:198.51.100.7", "198.51.100.7"},  // an IPv4 client, however it is handed over
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accounts::peerAddress(test_support::peerAddress(c.peer)).toString(), c.address)
        << c.peer;
  }
}

// A bucket is the given kind, a colon and the client. IPv4 clients count singly and IPv6 clients
// by network, /64 when no prefix is passed, so ::1 becomes ::/64 and 2001:db8:5:6::9 becomes
// 2001:db8:5:6::/64.
TEST(ClientBucketTest, TheTrustedPeersHeadersNameTheClient) {
  GuardSettings trusted = read({}).value();
  GuardSettings nobody = read({{"Config.trustedproxies", "none"}}).value();
  GuardSettings forwarded = read({{"Config.forwardedheader", "forwarded"}}).value();
  const struct {
    const char* peer;  // nullptr: none
    http::HeaderList headers;
    // A reference, so the three settings above have to be declared before the table and outlive
    // it.
    const GuardSettings& settings;
    const char* bucket;
  } cases[] = {
      {"192.0.2.1", {}, trusted, "login:192.0.2.1"},
      {"127.0.0.1", {}, trusted, "login:127.0.0.1"},
      {"127.0.0.1", {{"x-forwarded-for", "198.51.100.7"}}, trusted, "login:198.51.100.7"},
      // Every line counts, the last hop first.
      {"127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.1"}, {"X-Forwarded-For", "198.51.100.7, 127.0.0.2"}},
       trusted,
       "login:198.51.100.7"},
      // Only the chosen header is read: a proxy that writes one passes the other through
      // from the client unchecked.
      {"::1", {{"FORWARDED", "for=\"[2001:db8:5:6::9]:80\""}}, trusted, "login:::/64"},
      {"::1",
       {{"FORWARDED", "for=\"[2001:db8:5:6::9]:80\""}},
       forwarded,
       "login:2001:db8:5:6::/64"},
      {"127.0.0.1",
       {{"Forwarded", "for=192.0.2.9"}, {"X-Forwarded-For", "198.51.100.7"}},
       forwarded,
       "login:192.0.2.9"},
      {"127.0.0.1",
       {{"Forwarded", "for=192.0.2.9"}, {"X-Forwarded-For", "198.51.100.7"}},
       trusted,
       "login:198.51.100.7"},
      // A hop that is not a plain address ends the walk at the peer.
      {"127.0.0.1", {{"X-Forwarded-For", "198.051.100.7"}}, trusted, "login:127.0.0.1"},
      {"127.0.0.1", {{"X-Forwarded-For", "0xc6.51.100.7"}}, trusted, "login:127.0.0.1"},
      {"127.0.0.1", {{"X-Forwarded-For", "3325256711"}}, trusted, "login:127.0.0.1"},
      {"127.0.0.1", {{"X-Forwarded-For", "198.51.100.7, 127.0.0.2"}}, nobody, "login:127.0.0.1"},
      {"192.0.2.1", {{"X-Forwarded-For", "198.51.100.7"}}, trusted, "login:192.0.2.1"},
      {nullptr, {{"X-Forwarded-For", "198.51.100.7"}}, trusted, "login:unknown"},
  };
  for (const auto& c : cases) {
    http::Request request;
    // A row without a peer leaves the field as it was built. With no peer there is nobody to
    // trust, so the header is not believed and the client is "unknown".
    if (c.peer != nullptr) request.peer = test_support::peerAddress(c.peer);
    request.headers = c.headers;
    EXPECT_EQ(accounts::clientBucket("login", c.settings, request), c.bucket)
        << (c.peer != nullptr ? c.peer : "no peer");
  }
}

TEST(ClientBucketTest, SignUpsCountPerNetworkAndTranslatedAddressesAsTheirIpv4) {
  GuardSettings settings = read({}).value();
  const struct {
    const char* client;
    unsigned prefix;
    const char* bucket;
  } cases[] = {
      {"2001:db8:1:2::1", 48, "signup:2001:db8:1::/48"},
      {"2001:db8:1:ffff::1", 48, "signup:2001:db8:1::/48"},  // another /64 of the same /48
      {"2001:db8:2:2::1", 48, "signup:2001:db8:2::/48"},
      {"2001:db8:1:2::1", 64, "signup:2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", 32, "signup:2001:db8::/32"},
      {"2001:db8:1:2::1", 56, "signup:2001:db8:1::/56"},
      {"2001:db8:1:2ff::1", 56, "signup:2001:db8:1:200::/56"},
      // 6to4 and NAT64 carry the IPv4 client: one bucket per IPv4 holder, never 65,536.
      {"2002:c000:201::1", 48, "signup:192.0.2.1"},
      {"2002:c000:201:ffff::1", 48, "signup:192.0.2.1"},
      {"64:ff9b::c000:201", 48, "signup:192.0.2.1"},
      {"64:ff9b::c633:6407", 48, "signup:198.51.100.7"},
      {"192.0.2.1", 48, "signup:192.0.2.1"},
  };
  for (const auto& c : cases) {
    http::Request request;
    // Loopback is trusted by default, so the header set below decides the client.
    request.peer = test_support::peerAddress("127.0.0.1");
    request.headers = {{"X-Forwarded-For", c.client}};
    // Passes the prefix itself, so the ipv6Prefix in the settings plays no part in these results.
    EXPECT_EQ(accounts::clientBucket("signup", settings, request, c.prefix), c.bucket)
        << c.client << "/" << c.prefix;
  }
}

// Supplies a guard whose store cannot be reached, for the tests of what happens when it fails.
class GuardTest : public ::testing::Test {
 protected:
  // A guard on an unreachable Redis: every store call fails at once.
  accounts::Guard unreachable() {
    GuardSettings settings = read({}).value();
    // Opening this address succeeds although there is no such socket, so the failure appears only
    // when the store is used. The path must stay missing on the test machine: the expected logs
    // contain the system's text for a missing file.
    settings.stateStore = "unix:///nonexistent/quillon-test.sock";
    return accounts::Guard(settings, state::openStateStore(settings.stateStore).value());
  }
};

// Login and challenge limits give way when the store is down: requests pass uncounted, so an
// outage does not lock users out. The calls of all five rounds may leave only one log line between
// them.
TEST_F(GuardTest, AFailingStoreSkipsTheLoginLimitsAndSaysSoOnceAMinute) {
  accounts::Guard guard = unreachable();
  // Starts before the loop, so that the output of every round lands in one text.
  testing::internal::CaptureStdout();
  for (int i = 0; i < 5; ++i) {
    http::Request request;
    request.peer = test_support::peerAddress("192.0.2.1");
    http::Response response;
    http::Context ctx(request, response);
    state::Budget budget;
    EXPECT_TRUE(guard.admit(ctx, budget, accounts::Guard::Limit::Login));
    EXPECT_TRUE(guard.admit(ctx, budget, accounts::Guard::Limit::Challenge));
    // The login still gets a charge, but taken is empty because nothing could be counted. It is
    // handed to forgiveLogin all the same, which must cope with an empty charge and log nothing
    // more.
    auto charge = guard.admitLogin(ctx, budget, "ann");
    ASSERT_TRUE(charge.has_value());
    EXPECT_TRUE(charge->taken.empty());
    guard.forgiveLogin(budget, *charge);
    // The guard let the request through, so the response must still be free for the caller to
    // write.
    EXPECT_FALSE(response.committed());
  }
  std::string logged = testing::internal::GetCapturedStdout();
  // regex_match has to cover the whole output, so a second log line would fail the test. Inside
  // the raw string, \n is a regex escape for the line end.
  EXPECT_TRUE(std::regex_match(
      logged, std::regex(R"(\[ERROR\] State store unreachable, limits skipped at \d+: )"
                         R"(redis: No such file or directory\n)")))
      << logged;
}

// Sign-ups go the other way from logins: without the store they are refused with a 500, since
// neither the limit nor the single use of a challenge can be checked. Step 0 covers the limit and
// step 1 the challenge.
TEST_F(GuardTest, AFailingStoreRefusesEverySignup) {
  accounts::Guard guard = unreachable();
  for (int step = 0; step < 2; ++step) {
    // Built anew for each step, because the guard writes its refusal into the response.
    http::Request request;
    request.peer = test_support::peerAddress("192.0.2.1");
    http::Response response;
    http::Context ctx(request, response);
    state::Budget budget;
    // Captured for each step on its own. Both steps share one guard and each must log its own
    // line, so these errors are not held back to one a minute.
    testing::internal::CaptureStdout();
    if (step == 0) {
      EXPECT_FALSE(guard.admit(ctx, budget, accounts::Guard::Limit::Signup));
    } else {
      EXPECT_EQ(guard.spendChallenge(ctx, budget, "token", std::time(nullptr)),
                accounts::Guard::Spend::StoreFailed);
    }
    std::string logged = testing::internal::GetCapturedStdout();
    EXPECT_EQ(response.status(), 500);
    EXPECT_EQ(response.body(), "Failed to reach state store");
    EXPECT_TRUE(std::regex_match(
        logged, std::regex(R"(\[ERROR\] Failed to reach state store in /api/signup at \d+: )"
                           R"(redis: No such file or directory\n)")))
        << logged;
  }
}

// Runs on a working in-memory store, so the results depend only on the token and its time of
// issue.
TEST_F(GuardTest, AChallengeIsSpentOnceWithinItsLifetime) {
  GuardSettings settings = read({{"Config.challengelifetime", "100"}}).value();
  accounts::Guard guard(settings, std::make_unique<state::MemoryStore>());
  http::Request request;
  http::Response response;
  http::Context ctx(request, response);
  // Read once, with the issue times set relative to it. 50 seconds of age leaves 50 to spare
  // before the lifetime of 100 runs out, and 101 is already past it, so a slow run changes neither
  // result.
  std::int64_t now = std::time(nullptr);
  using Spend = accounts::Guard::Spend;
  state::Budget budget;
  EXPECT_EQ(guard.spendChallenge(ctx, budget, "a", now - 50), Spend::Spent);
  // Still young enough, so it is refused only because the line above spent it.
  EXPECT_EQ(guard.spendChallenge(ctx, budget, "a", now - 50), Spend::Refused);
  // Refused for its age alone, which must not mark the token as spent: the next line spends the
  // same token with a newer time.
  EXPECT_EQ(guard.spendChallenge(ctx, budget, "b", now - 101), Spend::Refused);
  EXPECT_EQ(guard.spendChallenge(ctx, budget, "b", now - 10), Spend::Spent);
  EXPECT_EQ(guard.spendChallenge(ctx, budget, "c", std::nullopt), Spend::Refused);  // no cookie
  EXPECT_EQ(guard.spendChallenge(ctx, budget, "d", now + 3600), Spend::Spent);      // counts as new
  // Refused leaves the answer to the caller, unlike StoreFailed, where the guard has already
  // written the 500.
  EXPECT_FALSE(response.committed());
}

}  // namespace
