// The keyed primitives under the cookies.
#include "session/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "text/ascii.h"

namespace session {
namespace {

TEST(Crypto, HmacSha256IsTheStandardOne) {
  // RFC 4231, test case 2.
  const std::string mac = hmacSha256("Jefe", "what do ya want for nothing?").value();
  std::string hex;
  for (unsigned char c : mac) ascii::appendHexByte(hex, c);
  EXPECT_EQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// A MAC that could not be computed is empty: it must match nothing, least of all an empty MAC
// sent in a forged value.
TEST(Crypto, EqualMacsNeverMatchesAnEmptyExpectedMac) {
  const std::string mac = hmacSha256("key", "message").value();
  std::string flipped = mac;
  flipped[31] ^= 1;
  const struct {
    std::string sent, expected;
    bool equal;
  } cases[] = {
      {mac, mac, true},        {"", "", false},  // nothing computed, nothing sent
      {mac, "", false},                          // nothing computed
      {"", mac, false},        {flipped, mac, false}, {mac.substr(0, 31), mac, false},
      {mac + "x", mac, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalMacs(c.sent, c.expected), c.equal)
        << c.sent.size() << " bytes against " << c.expected.size();
  }
}

}  // namespace
}  // namespace session
