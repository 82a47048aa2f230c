#include "accounts/user_name.h"

#include <algorithm>

#include "text/ascii.h"

namespace accounts {

bool acceptableUsername(std::string_view name) {
  if (name.empty() || name.size() > kMaxUsernameBytes) return false;
  char previous = '.';  // so that a leading full stop counts as a doubled one
  for (char c : name) {
    if (c == '.') {
      if (previous == '.') return false;
    } else if (!ascii::isLower(c) && !ascii::isDigit(c)) {
      return false;
    }
    previous = c;
  }
  return previous != '.';
}

std::optional<std::string> lowerCaseSuggestion(std::string_view name) {
  if (std::ranges::none_of(name, ascii::isUpper)) return std::nullopt;
  std::string lower = ascii::lowered(name);
  if (!acceptableUsername(lower)) return std::nullopt;
  return lower;
}

}  // namespace accounts
