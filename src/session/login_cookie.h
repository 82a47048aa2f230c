// The log-in cookie: what keeps a browser logged in to one user name for a while after a
// log-in, so that the account pages can name their user without a script. It holds the folded
// user name and an expiry, signed (HMAC-SHA256) with a key derived from the secret key; it is
// not enciphered (the name is the user's own) and proves nothing beyond whose pages to show:
// every change and the deletion still ask for the password.
//
// Built once at start-up and only read afterwards; safe for concurrent use.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace session {

inline constexpr std::string_view kLoginCookieName = "accountlogin";

// As long as the pages and their scripts say a log-in lasts.
inline constexpr std::int64_t kLoginLifetimeSeconds = std::int64_t{12} * 3600;

class LoginCookies {
 public:
  // An empty secret can neither issue nor verify.
  explicit LoginCookies(std::string_view secretKey);

  // A value for username that expires kLoginLifetimeSeconds after now.
  std::expected<std::string, std::string> issue(std::string_view username, std::int64_t now) const;
  // The user name of value when its MAC holds and it has not expired at now; the failure says
  // which check failed.
  std::expected<std::string, std::string> verify(std::string_view value, std::int64_t now) const;

 private:
  std::string key_;  // 32 bytes, or empty with an empty secret
};

}  // namespace session
