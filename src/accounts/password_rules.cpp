/*
 * Decides whether a new password may be used and words the refusal. readPasswordRules fills the
 * limits from the configuration, checkPassword returns the first rule broken, and refusalText
 * turns that into a message using the same limits. The estimate of strength comes last, after the
 * simpler checks.
 */
#include "accounts/password_rules.h"

#include "accounts/password_strength.h"
#include "config/values.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace accounts {
namespace {

// The top of the scale scoreOfEntropy returns; no password could meet a higher minimum.
constexpr int kMostScore = 4;

// Counts code points, not bytes: "é" as one code point is two bytes but counts once. The loop ends
// only because each decoded length is at least 1.
std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(utf8::decode(text).length);
    ++count;
  }
  return count;
}

std::string withoutFullStops(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c != '.') out += c;
  }
  return out;
}

// Both texts must already be lowered. The length is that of the form passed in: "a.b" is looked
// for with its 3 characters, but its stripped form "ab" is not.
bool holdsName(const std::string& loweredPassword, const std::string& loweredName) {
  return loweredName.size() >= PasswordRules::kShortestNameLookedFor &&
         loweredPassword.find(loweredName) != std::string::npos;
}

}  // namespace

std::map<std::string, std::string> PasswordRules::pageValues() const {
  return {{"minpasswordlength", std::to_string(minLength)},
          {"minpasswordscore", std::to_string(minScore)}};
}

std::expected<PasswordRules, std::string> readPasswordRules(const config::Config& configuration) {
  PasswordRules rules;
  auto length =
      config::readWholeNumber(configuration, "Config.minpasswordlength",
                              PasswordRules::kDefaultMinLength, 1, PasswordRules::kMaxBytes);
  if (!length) return std::unexpected(length.error());
  // The range check above keeps the value within 1 to 72, so the cast loses nothing.
  rules.minLength = static_cast<std::size_t>(*length);
  auto score = config::readWholeNumber(configuration, "Config.minpasswordscore",
                                       PasswordRules::kDefaultMinScore, 0, kMostScore);
  if (!score) return std::unexpected(score.error());
  rules.minScore = static_cast<int>(*score);
  return rules;
}

std::optional<PasswordRefusal> checkPassword(const PasswordRules& rules, std::string_view password,
                                             std::string_view username) {
  if (password.empty()) return PasswordRefusal::Empty;
  if (password.size() > PasswordRules::kMaxBytes) return std::nullopt;
  if (characters(password) < rules.minLength) return PasswordRefusal::TooShort;
  const std::string lowered = ascii::lowered(password);
  const std::string name = ascii::lowered(username);
  if (holdsName(lowered, name) || holdsName(lowered, withoutFullStops(name))) {
    return PasswordRefusal::HasUsername;
  }
  // A minimum of 0 accepts every score, so the estimate is skipped.
  if (rules.minScore > 0 && passwordScore(password, name) < rules.minScore) {
    return PasswordRefusal::EasyToGuess;
  }
  return std::nullopt;
}

std::string refusalText(const PasswordRules& rules, PasswordRefusal refusal) {
  switch (refusal) {
    case PasswordRefusal::Empty:
      return "Password is empty: choose a password";
    case PasswordRefusal::TooShort:
      return "Password too short: use at least " + std::to_string(rules.minLength) +
             (rules.minLength == 1 ? " character" : " characters");
    case PasswordRefusal::HasUsername:
      return "Password contains the user name: choose one without it";
    case PasswordRefusal::EasyToGuess:
      return "Password too easy to guess: add more words or characters";
  }
  return {};
}

}  // namespace accounts
