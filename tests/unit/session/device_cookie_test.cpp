// The known-device cookie: what it holds, and each way a value fails to verify.
#include "session/device_cookie.h"

#include <gtest/gtest.h>

#include <regex>

#include "secure_random.h"
#include "session/base64.h"
#include "session/crypto.h"

namespace session {
namespace {

constexpr std::int64_t kNow = 1800000000;
constexpr std::int64_t kLifetime = 7776000;
const std::string kId(32, 'a');

// A value signed as the service signs it (the key derivation of docs/abuse-limits.md), so the
// checks after the MAC can be reached with payloads the service would never issue.
std::string sign(std::string_view secret, const std::string& payload) {
  std::string key = hkdfSha256(secret, "quillon known device", "hmac-sha256 device cookie key", 32);
  return base64Encode(payload, Alphabet::UrlSafe) + "." +
         base64Encode(hmacSha256(key, "knowndevice|" + payload).value(), Alphabet::UrlSafe);
}

// value's payload under the MAC of other.
std::string withMacOf(const std::string& value, const std::string& other) {
  return value.substr(0, value.find('.')) + other.substr(other.find('.'));
}

TEST(DeviceCookies, HoldsTheExpiryAnIdAndTheName) {
  DeviceCookies cookies("secret", kLifetime);
  std::string value = cookies.issue("alice", kNow).value();
  std::string payload = base64Decode(value.substr(0, value.find('.')), Alphabet::UrlSafe).value();
  EXPECT_TRUE(std::regex_match(payload, std::regex("1807776000\\|[0-9a-f]{32}\\|alice")))
      << payload;
  EXPECT_EQ(value, sign("secret", payload));

  Device device = cookies.verify(value, "alice", kNow).value();
  EXPECT_EQ(device.username, "alice");
  EXPECT_EQ(device.expires, kNow + kLifetime);
  EXPECT_EQ(device.id, payload.substr(11, 32));
  // Each browser its own id; a renewal keeps it and moves the expiry.
  EXPECT_NE(cookies.verify(cookies.issue("alice", kNow).value(), "alice", kNow)->id, device.id);
  Device renewed =
      cookies.verify(cookies.issue("alice", kNow + 50, device.id).value(), "alice", kNow + 50)
          .value();
  EXPECT_EQ(renewed.id, device.id);
  EXPECT_EQ(renewed.expires, kNow + 50 + kLifetime);
}

TEST(DeviceCookies, RefusalsNameTheFirstFailingCheck) {
  DeviceCookies cookies("secret", kLifetime);
  std::string good = cookies.issue("alice", kNow).value();
  std::size_t dot = good.find('.');
  std::string flipped = good;
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
  std::string mac = base64Decode(good.substr(dot + 1), Alphabet::UrlSafe).value();
  mac[0] = static_cast<char>(mac[0] ^ 1);
  std::string badMac = good.substr(0, dot + 1) + base64Encode(mac, Alphabet::UrlSafe);
  const struct {
    std::string value;
    const char* username;
    std::int64_t now;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {good, "alice", kNow, nullptr},
      {good, "alice", kNow + kLifetime, nullptr},  // valid through its last second
      {good, "alice", kNow + kLifetime + 1, "expired"},
      {good, "bob", kNow, "issued to another user name"},
      {good, "Alice", kNow, "issued to another user name"},  // the caller folds first
      {flipped, "alice", kNow, "the value is not valid"},    // a byte of the payload changed
      {badMac, "alice", kNow, "the value is not valid"},
      {DeviceCookies("secreT", kLifetime).issue("alice", kNow).value(), "alice", kNow,
       "the value is not valid"},  // another key
      {withMacOf(sign("secret", "1807776000|" + kId + "|bob"), good), "bob", kNow,
       "the value is not valid"},  // another name under alice's MAC
      {good.substr(0, dot), "alice", kNow, "the value is not valid"},  // no MAC
      {"not*base64.x", "alice", kNow, "the value is not valid"},
      {"", "alice", kNow, "the value is not valid"},
      {std::string(4097, 'A'), "alice", kNow, "the value is too long: 4097"},
      // Signed, but not as the service lays a value out.
      {sign("secret", "1900000000|" + kId), "alice", kNow, "the value is not valid"},
      {sign("secret", "19e8|" + kId + "|alice"), "alice", kNow, "the value is not valid"},
      {sign("secret", "1900000000|" + kId.substr(1) + "|alice"), "alice", kNow,
       "the value is not valid"},
      {sign("secret", "1900000000|" + std::string(32, 'A') + "|alice"), "alice", kNow,
       "the value is not valid"},
      // The name is the rest of the payload, whatever it holds.
      {sign("secret", "1900000000|" + kId + "|a|b"), "a|b", kNow, nullptr},
  };
  for (const auto& c : cases) {
    auto device = cookies.verify(c.value, c.username, c.now);
    if (c.error == nullptr) {
      EXPECT_TRUE(device.has_value()) << c.value << ": " << device.error();
    } else {
      ASSERT_FALSE(device.has_value()) << c.value;
      EXPECT_EQ(device.error(), c.error) << c.value;
    }
  }
}

TEST(DeviceCookies, NothingWithoutASecretOrRandomBytes) {
  DeviceCookies unkeyed("", kLifetime);
  EXPECT_EQ(unkeyed.issue("alice", kNow).error(), "hash key is not set");
  std::string good = DeviceCookies("secret", kLifetime).issue("alice", kNow).value();
  EXPECT_EQ(unkeyed.verify(good, "alice", kNow).error(), "hash key is not set");

  secure_random::failForTesting("Function not implemented");
  auto value = DeviceCookies("secret", kLifetime).issue("alice", kNow);
  secure_random::failForTesting(std::nullopt);
  EXPECT_EQ(value ? "(a value)" : value.error(), "failed to generate a device id");
  EXPECT_EQ(DeviceCookies("secret", kLifetime).issue(std::string(3000, 'a'), kNow).error(),
            "the value is too long: 4105");
}

}  // namespace
}  // namespace session
