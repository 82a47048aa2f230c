#include "accounts/login_mark.h"

#include <ctime>

#include "session/store.h"

namespace accounts {
namespace {

session::CookieOptions options(bool secure, std::int64_t maxAge) {
  session::CookieOptions options;
  options.maxAge = maxAge;
  options.httpOnly = true;
  options.secure = secure;
  options.sameSite = session::SameSite::Strict;
  return options;
}

}  // namespace

void LoginMark::set(http::Context& ctx, std::string_view username) const {
  std::int64_t now = std::time(nullptr);
  auto value = cookies_.issue(username, now);
  if (!value) return;  // an empty secret: the pages then ask to log in again
  ctx.response.addHeader("Set-Cookie", session::setCookieHeader(
                                           session::kLoginCookieName, *value,
                                           options(secure_, session::kLoginLifetimeSeconds), now));
}

void LoginMark::clear(http::Context& ctx) const {
  ctx.response.addHeader(
      "Set-Cookie", session::setCookieHeader(session::kLoginCookieName, "", options(secure_, -1),
                                             std::time(nullptr)));
}

std::optional<std::string> LoginMark::username(const http::Request& request) const {
  std::optional<std::string> cookie = request.cookie(session::kLoginCookieName);
  if (!cookie) return std::nullopt;
  auto name = cookies_.verify(*cookie, std::time(nullptr));
  // An old or foreign cookie is no error: the browser is simply not logged in.
  if (!name) return std::nullopt;
  return std::move(*name);
}

}  // namespace accounts
