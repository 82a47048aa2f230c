// The rules a new password must meet, and the strength scale they use.
#include "accounts/password_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "accounts/password_strength.h"

namespace {

using accounts::PasswordRefusal;
using accounts::PasswordRules;

// 72 and 73 bytes, neither repeated nor a dictionary phrase.
const std::string k73Bytes =
    "lantern orbit meadow violet harbor engine copper thistle quarry nimbus 42";
const std::string k72Bytes = k73Bytes.substr(0, 72);

TEST(PasswordRules, EachRuleRefusesWhatItShould) {
  const PasswordRules shipped;           // at least 8 characters, score 2
  const PasswordRules anyLength{1, 2};   // only the estimate
  const PasswordRules noEstimate{8, 0};  // only the length
  const struct {
    const PasswordRules& rules;
    std::string password;
    std::string username;
    std::optional<PasswordRefusal> refusal;
  } cases[] = {
      {shipped, "", "mary.smith", PasswordRefusal::Empty},
      {anyLength, "", "mary.smith", PasswordRefusal::Empty},          // whatever the settings
      {shipped, "x7#kQ2p", "mary.smith", PasswordRefusal::TooShort},  // 7 characters
      {shipped, "x7#kQ2pz", "mary.smith", std::nullopt},              // 8
      // Characters, not bytes: 7 of 2 bytes each are still 7.
      {shipped, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "ann",
       PasswordRefusal::TooShort},
      {shipped, "MARY.SMITH-garden-42", "mary.smith", PasswordRefusal::HasUsername},
      {shipped, "marysmith-garden-42", "mary.smith", PasswordRefusal::HasUsername},
      {shipped, "lantern Mary.Smith orbit", "Mary.Smith", PasswordRefusal::HasUsername},
      {shipped, "always orbit meadow", "al", std::nullopt},  // too short a name to look for
      {shipped, "password1", "ann", PasswordRefusal::EasyToGuess},
      {shipped, "1234", "ann", PasswordRefusal::TooShort},
      {anyLength, "1234", "ann", PasswordRefusal::EasyToGuess},
      {noEstimate, "password1", "ann", std::nullopt},
      {shipped, "qwertyuiop", "ann", PasswordRefusal::EasyToGuess},
      {shipped, "correct horse battery staple", "ann", std::nullopt},
      {shipped, "lantern orbit meadow", "mary.smith", std::nullopt},
      {shipped, k72Bytes, "ann", std::nullopt},
      {shipped, std::string(72, 'p'), "ann", PasswordRefusal::EasyToGuess},
      // Past what bcrypt reads: the hashing refuses it, with its own reply.
      {shipped, k73Bytes, "ann", std::nullopt},
      {shipped, std::string(73, 'p'), "ann", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accounts::checkPassword(c.rules, c.password, c.username), c.refusal)
        << '"' << c.password << "\" for " << c.username;
  }
}

TEST(PasswordRules, EachRefusalSaysWhichRuleAndHowToPass) {
  const PasswordRules shipped;
  EXPECT_EQ(refusalText(shipped, PasswordRefusal::Empty), "Password is empty: choose a password");
  EXPECT_EQ(refusalText(shipped, PasswordRefusal::TooShort),
            "Password too short: use at least 8 characters");
  EXPECT_EQ(refusalText(PasswordRules{12, 2}, PasswordRefusal::TooShort),
            "Password too short: use at least 12 characters");
  EXPECT_EQ(refusalText(shipped, PasswordRefusal::HasUsername),
            "Password contains the user name: choose one without it");
  EXPECT_EQ(refusalText(shipped, PasswordRefusal::EasyToGuess),
            "Password too easy to guess: add more words or characters");
}

TEST(PasswordStrength, TheScoreFollowsZxcvbnsScaleOfGuesses) {
  const struct {
    double bits;
    int score;
  } cases[] = {
      {0, 0},     {9.96, 0},   // below 10^3 guesses
      {9.97, 1},  {19.93, 1},  // below 10^6
      {19.94, 2}, {26.57, 2},  // below 10^8
      {26.58, 3}, {33.21, 3},  // below 10^10
      {33.22, 4}, {200, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(accounts::scoreOfEntropy(c.bits), c.score) << c.bits;
}

TEST(PasswordStrength, TheUserNameCountsAsAWordTriedFirst) {
  EXPECT_EQ(accounts::passwordScore("password", ""), 0);
  EXPECT_EQ(accounts::passwordScore("correct horse battery staple", ""), 4);
  // "quokkaquill" is no dictionary word, but an attacker tries the user name and its parts.
  EXPECT_GE(accounts::passwordScore("quokkaquill", "ann"), 2);
  EXPECT_LT(accounts::passwordScore("quokkaquill", "quokkaquill"), 2);
  EXPECT_LT(accounts::passwordScore("quokkaquill", "ann.quokkaquill"), 2);
}

}  // namespace
