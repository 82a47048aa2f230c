// The form token generator.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "accounts/handlers.h"
#include "secure_random.h"

namespace {

// Checks the random text generator by its length, alphabet, log lines and character distribution.
// Failures don't reach the caller as errors: a length below one gives an empty string, a failing
// random source gives a full-length string, and both log one line.
TEST(GenSalt, LengthsAndAlphabet) {
  const std::string alphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNOPQRSTUVWXYZ23456789";
  for (std::int64_t length : {1, 2, 512}) {
    std::string salt = accounts::genSalt(length);
    ASSERT_EQ(salt.size(), static_cast<size_t>(length));
    for (char c : salt) EXPECT_NE(alphabet.find(c), std::string::npos) << c;
  }
}

TEST(GenSalt, BelowOneIsEmptyAndLogged) {
  for (std::int64_t length : {0, -5}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(accounts::genSalt(length), "");
    std::string logged = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(
        logged,
        std::regex(
            R"(\[ERROR\] Known in genSalt\(\) at \d+: Salt length must be at least one\.\n)")))
        << logged;
  }
}

TEST(GenSalt, AFailingSourceIsLoggedAndLeavesZeroBytes) {
  secure_random::failForTesting("Function not implemented");
  testing::internal::CaptureStdout();
  std::string salt = accounts::genSalt(512);
  std::string logged = testing::internal::GetCapturedStdout();
  // The injected failure outlasts the call, so it is cleared here to give later tests real random
  // bytes.
  secure_random::failForTesting(std::nullopt);
  // Byte 0 is the alphabet's first character.
  EXPECT_EQ(salt, std::string(512, 'a'));
  EXPECT_TRUE(std::regex_match(
      logged, std::regex(R"(\[ERROR\] Unknown in genSalt\(\) at \d+: Function not implemented\n)")))
      << logged;
}

TEST(GenSalt, OneByteOneCharacterModulo58) {
  // 256 = 4 × 58 + 24: the first 24 characters come out 5 times in 256, the others 4 times.
  std::map<char, int> counts;
  std::string salt = accounts::genSalt(256 * 2000);
  for (char c : salt) ++counts[c];
  EXPECT_EQ(counts.size(), 58u);
  // 'a' and 'y' are at indexes 0 and 23, the ends of the favoured group; 'z' at 24 and '9' at 57
  // are the ends of the other.
  double first = counts['a'] + counts['y'], last = counts['z'] + counts['9'];
  // Of 512000 bytes about 10000 fall on each favoured character and 8000 on each other one, so the
  // ratio is near 20000 / 16000 = 1.25.
  EXPECT_NEAR(first / last, 5.0 / 4.0, 0.08);
  for (char never : {'0', '1', 'l', 'I'}) EXPECT_EQ(counts.count(never), 0u);
}

}  // namespace
