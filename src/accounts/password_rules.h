// What a new password must be, at sign-up and at a change: not empty, at least a number of
// characters long, without the user name in it, and not easy to guess.
//
// Read once at start-up and only read afterwards; safe for concurrent use.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

namespace accounts {

struct PasswordRules {
  static constexpr std::size_t kDefaultMinLength = 8;
  static constexpr int kDefaultMinScore = 2;
  // bcrypt reads no more than this many bytes; a longer password is refused where it is hashed.
  static constexpr std::size_t kMaxBytes = 72;
  // Shorter user names are not looked for in a password: "a" would forbid every "a".
  static constexpr std::size_t kShortestNameLookedFor = 3;

  std::size_t minLength = kDefaultMinLength;  // characters (Unicode code points), 1 to 72
  int minScore = kDefaultMinScore;            // on the strength scale of password_strength.h

  // The values the pages state the rules with: "minpasswordlength" and "minpasswordscore".
  std::map<std::string, std::string> pageValues() const;
};

// Reads Config.minpasswordlength (1 to 72) and Config.minpasswordscore (0 to 4); the empty
// text gives each default. The error names the bad setting, its value and where it was set.
std::expected<PasswordRules, std::string> readPasswordRules(const config::Config& configuration);

// The rule a refused password broke, in the order they are checked.
enum class PasswordRefusal { Empty, TooShort, HasUsername, EasyToGuess };

// Why password may not be the password of username, or nullopt when it may. The user name is
// compared without regard to ASCII letter case, also with its full stops taken out. A
// password of more than kMaxBytes bytes is left to the hashing, which refuses it with its own
// reply; only emptiness is checked before.
std::optional<PasswordRefusal> checkPassword(const PasswordRules& rules, std::string_view password,
                                             std::string_view username);

// The reply that says which rule refused the password and how to choose one that passes:
// "Password too short: use at least 8 characters".
std::string refusalText(const PasswordRules& rules, PasswordRefusal refusal);

}  // namespace accounts
