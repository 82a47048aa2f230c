// The log-in cookie: what it holds, and each way a value fails to verify.
#include "session/login_cookie.h"

#include <gtest/gtest.h>

#include "session/base64.h"
#include "session/crypto.h"
#include "session/device_cookie.h"

namespace session {
namespace {

constexpr std::int64_t kNow = 1800000000;

// A value signed as the service signs it (the key derivation of docs/session-cookie.md), so
// the checks after the MAC can be reached with payloads the service would never issue.
std::string sign(std::string_view secret, const std::string& payload) {
  std::string key = hkdfSha256(secret, "quillon account login", "hmac-sha256 login cookie key", 32);
  return base64Encode(payload, Alphabet::UrlSafe) + "." +
         base64Encode(hmacSha256(key, "accountlogin|" + payload).value(), Alphabet::UrlSafe);
}

TEST(LoginCookies, HoldTheExpiryAndTheNameSigned) {
  LoginCookies cookies("secret");
  std::string value = cookies.issue("alice", kNow).value();
  EXPECT_EQ(value, sign("secret", "1800043200|alice"));
  EXPECT_EQ(cookies.verify(value, kNow).value(), "alice");
}

TEST(LoginCookies, RefusalsNameTheFirstFailingCheck) {
  LoginCookies cookies("secret");
  std::string good = cookies.issue("alice", kNow).value();
  std::string flipped = good;
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
  // The device cookie's key and name are another cookie's: never taken for this one.
  std::string device = DeviceCookies("secret", 43200).issue("alice", kNow).value();
  const struct {
    std::string value;
    std::int64_t now;
    const char* result;  // the name, or the failure
  } cases[] = {
      {good, kNow + kLoginLifetimeSeconds, "alice"},  // valid through its last second
      {good, kNow + kLoginLifetimeSeconds + 1, "expired"},
      {flipped, kNow, "the value is not valid"},
      {LoginCookies("secreT").issue("alice", kNow).value(), kNow, "the value is not valid"},
      {device, kNow, "the value is not valid"},
      {good.substr(0, good.find('.')), kNow, "the value is not valid"},
      {"", kNow, "the value is not valid"},
      {std::string(4097, 'A'), kNow, "the value is too long: 4097"},
      {sign("secret", "1900000000"), kNow, "the value is not valid"},
      {sign("secret", "19e8|alice"), kNow, "the value is not valid"},
      {sign("secret", "-1|alice"), kNow, "expired"},
      // The name is the rest of the payload, whatever it holds.
      {sign("secret", "1900000000|a|b"), kNow, "a|b"},
  };
  for (const auto& c : cases) {
    auto name = cookies.verify(c.value, c.now);
    EXPECT_EQ(name ? *name : name.error(), c.result) << c.value;
  }
}

TEST(LoginCookies, NothingWithoutASecret) {
  LoginCookies unkeyed("");
  EXPECT_EQ(unkeyed.issue("alice", kNow).error(), "hash key is not set");
  std::string good = LoginCookies("secret").issue("alice", kNow).value();
  EXPECT_EQ(unkeyed.verify(good, kNow).error(), "hash key is not set");
  EXPECT_EQ(LoginCookies("secret").issue(std::string(3050, 'a'), kNow).error(),
            "the value is too long: 4129");
}

}  // namespace
}  // namespace session
