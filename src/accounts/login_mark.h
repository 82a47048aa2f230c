// The log-in cookie on the account routes: set by a log-in that succeeded (either door), read
// by the account pages to name their user, ended by the log-out page and a deletion.
//
// Built once at start-up and only read afterwards; safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/context.h"
#include "session/login_cookie.h"

namespace accounts {

class LoginMark {
 public:
  // secureCookies: the cookie goes over HTTPS only (Config.securecookies).
  LoginMark(std::string_view secretKey, bool secureCookies)
      : cookies_(secretKey), secure_(secureCookies) {}

  // Logs the browser in to username (folded), on the reply before it is written: HttpOnly,
  // SameSite=Strict, for kLoginLifetimeSeconds. Nothing with an empty secret.
  void set(http::Context& ctx, std::string_view username) const;
  // Logs the browser out: the cookie expires at once.
  void clear(http::Context& ctx) const;
  // The user name the request's cookie is valid for, or nullopt.
  std::optional<std::string> username(const http::Request& request) const;

 private:
  session::LoginCookies cookies_;
  bool secure_;
};

}  // namespace accounts
