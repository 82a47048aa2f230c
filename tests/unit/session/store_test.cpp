// The session cookie codec and the Set-Cookie header.
#include "session/store.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <string>
#include <utility>
#include <vector>

#include "secure_random.h"
#include "session/base64.h"

namespace session {
namespace {

// A fixed clock passed to every call, so expiry can be tested to the second without waiting.
constexpr std::int64_t kNow = 1800000000;

// Calls OpenSSL directly, so the expected MACs are computed apart from the store under test. The
// result is 32 raw bytes that may include NUL, so the string is built with its length.
std::string hmacSha256(const std::string& key, const std::string& message) {
  unsigned char out[32];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &length);
  return std::string(reinterpret_cast<char*>(out), length);
}

// Builds T|P|M by hand so each check can be reached on its own.
std::string forge(const std::string& time, const std::string& payload, const std::string& mac) {
  // The MAC is taken as given, valid or not. A caller that wants to get past the MAC check has to
  // compute it first.
  return base64Encode(time + "|" + payload + "|" + mac, Alphabet::UrlSafe);
}

TEST(Store, RoundTripsAnyBytes) {
  Store store("secret");
  // The values include a NUL, the bar that separates a cookie's parts, a byte outside ASCII and an
  // empty name. The explicit length 4 keeps the NUL from ending the string.
  Values values{{"captcha", "aB3dE9"}, {"id", std::string("\0|\xff\n", 4)}, {"", ""}};
  auto cookie = store.encode("currentsession", values, kNow);
  ASSERT_TRUE(cookie) << cookie.error();
  EXPECT_EQ(store.decode("currentsession", *cookie, kNow).value(), values);
  // A fresh counter block each time: two saves of the same values differ, both verify.
  auto other = store.encode("currentsession", values, kNow);
  EXPECT_NE(*other, *cookie);
  EXPECT_EQ(store.decode("currentsession", *other, kNow).value(), values);
  // Another name or another key does not verify.
  EXPECT_EQ(store.decode("othername", *cookie, kNow).error(), "the value is not valid");
  EXPECT_EQ(Store("secreT").decode("currentsession", *cookie, kNow).error(),
            "the value is not valid");
}

TEST(Store, NoCounterBlockNoCookie) {
  Store store("secret");
  // The failure stays set for the whole process until it is cleared with nullopt, so it is cleared
  // before the expectation and cannot reach later tests.
  secure_random::failForTesting("Function not implemented");
  auto cookie = store.encode("currentsession", {{"id", "x"}}, kNow);
  secure_random::failForTesting(std::nullopt);
  EXPECT_EQ(cookie ? "(a value)" : cookie.error(), "failed to generate random iv");
}

// Each value passes the checks before the one it is meant to fail: length, then base64, then the
// MAC, then the age. In "not*base" the bad character is at index 3, the position the message
// reports.
TEST(Store, RefusalsNameTheFirstFailingCheck) {
  Store store("secret");
  auto good = store.encode("currentsession", {{"id", "x"}}, kNow).value();
  struct Case {
    std::string value;
    std::int64_t now;
    std::string reason;
  } cases[] = {
      {std::string(4097, 'A'), kNow, "the value is too long: 4097"},
      {"not*base", kNow, "base64 decode failed: illegal base64 data at input byte 3"},
      {base64Encode("no bars at all", Alphabet::UrlSafe), kNow, "the value is not valid"},
      {forge("1800000000", "payload", "wrongmac"), kNow, "the value is not valid"},
      {good, kNow + 2592000, ""},  // exactly 30 days old is still fine
      {good, kNow + 2592001, "expired timestamp"},
      {good, kNow - 100000, ""},  // a time in the future is accepted
  };
  for (const Case& c : cases) {
    auto decoded = store.decode("currentsession", c.value, c.now);
    // An empty reason marks a value that must verify.
    if (c.reason.empty()) {
      EXPECT_TRUE(decoded) << decoded.error();
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), c.reason);
    }
  }
}

TEST(Store, OnlyTheWholeMacVerifies) {
  // A genuine cookie with its 32-byte MAC cut short, lengthened or changed in one byte: only
  // the genuine one passes, so a check of just the bytes sent would fail here.
  Store store("secret");
  const Values values{{"id", "x"}};
  std::string whole =
      base64Decode(store.encode("currentsession", values, kNow).value(), Alphabet::UrlSafe).value();
  // The time is digits and the payload base64, so neither contains a bar and the second one ends
  // the signed part. The raw MAC may contain bars, so the search has to run from the front.
  const std::size_t second = whole.find('|', whole.find('|') + 1);
  const std::string signedPart = whole.substr(0, second + 1);
  const std::string mac = whole.substr(second + 1);
  ASSERT_EQ(mac.size(), 32u);
  auto withMac = [&](const std::string& sent) {
    return store.decode("currentsession", base64Encode(signedPart + sent, Alphabet::UrlSafe), kNow);
  };
  // The control: taking the value apart and encoding it again changes nothing, so the refusals
  // below come from the altered MAC alone.
  ASSERT_EQ(withMac(mac).value(), values);

  std::vector<std::string> forged;
  // Covers lengths 0 to 31, including the empty MAC.
  for (std::size_t length = 0; length < mac.size(); ++length)
    forged.push_back(mac.substr(0, length));
  forged.push_back(mac + mac[0]);
  // A trailing NUL would go unnoticed in a comparison that treats the MAC as a C string.
  forged.push_back(mac + '\0');
  // The first and last bytes are changed, so a comparison that misses either end fails. Flipping
  // one bit guarantees a different byte.
  for (std::size_t at : {std::size_t{0}, std::size_t{31}}) {
    std::string changed = mac;
    changed[at] ^= 1;
    forged.push_back(changed);
  }
  for (const std::string& sent : forged) {
    auto decoded = withMac(sent);
    ASSERT_FALSE(decoded) << sent.size() << " bytes";
    EXPECT_EQ(decoded.error(), "the value is not valid") << sent.size() << " bytes";
  }
}

TEST(Store, ChecksBehindAValidMac) {
  // Signed correctly, but the time or the payload is unusable.
  const std::string key = "secret";
  Store store(key);
  struct Case {
    std::string time;
    std::string payload;
    std::string reason;
  } cases[] = {
      {"12x", base64Encode(std::string(20, 'a'), Alphabet::UrlSafe), "invalid timestamp"},
      {"", base64Encode(std::string(20, 'a'), Alphabet::UrlSafe), "invalid timestamp"},
      {"1800000000", "****", "base64 decode failed: illegal base64 data at input byte 0"},
      {"1800000000", base64Encode(std::string(16, 'a'), Alphabet::UrlSafe),
       "the value could not be decrypted"},
  };
  for (const Case& c : cases) {
    // The cookie's name is signed but not stored in the value, which is why a cookie presented
    // under another name fails to verify.
    std::string mac = hmacSha256(key, "currentsession|" + c.time + "|" + c.payload);
    auto decoded = store.decode("currentsession", forge(c.time, c.payload, mac), kNow);
    ASSERT_FALSE(decoded) << c.time;
    EXPECT_EQ(decoded.error(), c.reason);
  }
}

TEST(Store, AnEmptyKeyCanNeitherSignNorVerify) {
  Store store("");
  EXPECT_EQ(store.encode("currentsession", {}, kNow).error(), "hash key is not set");
  // Made with a real key, so the refusal below is due to the empty key and not to a bad cookie.
  auto cookie = Store("x").encode("currentsession", {}, kNow).value();
  EXPECT_EQ(store.decode("currentsession", cookie, kNow).error(), "hash key is not set");
}

TEST(Store, TooLongToSave) {
  Store store("secret");
  // Base64 is applied twice, to the payload and to the whole value, so 3000 bytes grow to 4000 and
  // then to over 5300. Only the start of the message is compared, since the exact length depends
  // on the serialised form.
  auto cookie = store.encode("currentsession", {{"id", std::string(3000, 'x')}}, kNow);
  ASSERT_FALSE(cookie);
  EXPECT_TRUE(cookie.error().starts_with("the value is too long: ")) << cookie.error();
}

TEST(Values, TruncatedOrLongerBytesDoNotDeserialise) {
  std::string bytes = serializeValues({{"captcha", "abc"}});
  EXPECT_EQ(deserializeValues(bytes).value(), (Values{{"captcha", "abc"}}));
  // Tries every proper prefix, the empty one included, so a length read past the end at any point
  // is noticed.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(deserializeValues(bytes.substr(0, cut))) << cut;
  }
  // Bytes left over after a complete set of values are an error too, not ignored.
  EXPECT_FALSE(deserializeValues(bytes + '\0'));
}

TEST(Store, AnEmptySessionRoundTrips) {
  // A finished sign-up saves an empty session; the browser sends it back on its next visit.
  Store store("secret");
  auto cookie = store.encode("currentsession", {}, kNow);
  ASSERT_TRUE(cookie) << cookie.error();
  auto decoded = store.decode("currentsession", *cookie, kNow);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, Values{});
}

TEST(SetCookie, AttributesFollowTheOptions) {
  CookieOptions defaults;
  // With the clock at 0, the expiry is simply the maximum age: 2592000 seconds is 30 days, which
  // gives 31 January.
  EXPECT_EQ(setCookieHeader("currentsession", "v", defaults, 0),
            "currentsession=v; Path=/; Expires=Sat, 31 Jan 1970 00:00:00 GMT; Max-Age=2592000");
  CookieOptions signup;
  // An empty path leaves out Path, and a maximum age of 0 leaves out both Expires and Max-Age,
  // which makes it a cookie for the browser session.
  signup.path = "";
  signup.maxAge = 0;
  signup.sameSite = SameSite::Strict;
  EXPECT_EQ(setCookieHeader("currentsession", "v", signup, kNow),
            "currentsession=v; SameSite=Strict");
  // A negative age deletes the cookie: Max-Age becomes 0 and Expires a fixed time in the past,
  // whatever the clock says.
  CookieOptions all{"/a", "example.org", -1, true, true, SameSite::None};
  EXPECT_EQ(setCookieHeader("n", "v", all, kNow),
            "n=v; Path=/a; Domain=example.org; Expires=Thu, 01 Jan 1970 00:00:01 GMT; "
            "Max-Age=0; HttpOnly; Secure; SameSite=None");
}

// A plain CookieOptions gives no HttpOnly, as the test above shows; the store turns it on for its
// own cookies.
TEST(Store, DefaultsAreHttpOnlyAndSecureOnlyWhenAsked) {
  for (bool secure : {false, true}) {
    const Store store("secret", secure);
    const CookieOptions& defaults = store.defaults();
    EXPECT_TRUE(defaults.httpOnly);
    EXPECT_EQ(defaults.secure, secure);
    EXPECT_EQ(defaults.path, "/");
    EXPECT_EQ(defaults.maxAge, Store::kMaxAgeSeconds);
  }
}

TEST(Base64, BothAlphabetsWithPadding) {
  // The bits of these two bytes split into 62, 63 and 60. The first two are the only values for
  // which the alphabets differ, "+/" against "-_", and 60 is "8" in both.
  EXPECT_EQ(base64Encode("\xfb\xff", Alphabet::Standard), "+/8=");
  EXPECT_EQ(base64Encode("\xfb\xff", Alphabet::UrlSafe), "-_8=");
  EXPECT_EQ(base64Encode("", Alphabet::Standard), "");
  EXPECT_EQ(base64Encode("f", Alphabet::Standard), "Zg==");
  EXPECT_EQ(base64Decode("-_8=", Alphabet::UrlSafe).value(), "\xfb\xff");
  EXPECT_FALSE(base64Decode("+/8=", Alphabet::UrlSafe));  // the other alphabet
  EXPECT_FALSE(base64Decode("Zg=", Alphabet::Standard));  // missing padding
  // A single character carries 6 bits, too few for a byte, so no amount of padding makes it valid.
  EXPECT_FALSE(base64Decode("Z===", Alphabet::Standard));
  EXPECT_FALSE(base64Decode("Zg==Zg==", Alphabet::Standard));  // padding in the middle
}

}  // namespace
}  // namespace session
