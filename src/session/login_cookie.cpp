/*
 * Issues and checks a signed value that carries expires|name. issue adds the fixed lifetime to now
 * and has signedValue sign the payload; verify lets signedPayload check the MAC first, then parses
 * the expiry and returns the name. Both fail while the derived key is empty.
 */
#include "session/login_cookie.h"

#include <charconv>

#include "session/crypto.h"
#include "session/signed_value.h"

namespace session {
namespace {

// Fixed inputs of the MAC key's derivation; changing them logs every browser out.
constexpr std::string_view kKdfSalt = "quillon account login";
constexpr std::string_view kKdfInfo = "hmac-sha256 login cookie key";

}  // namespace

LoginCookies::LoginCookies(std::string_view secretKey)
    : key_(hkdfSha256(secretKey, kKdfSalt, kKdfInfo, 32)) {}

std::expected<std::string, std::string> LoginCookies::issue(std::string_view username,
                                                            std::int64_t now) const {
  if (key_.empty()) return std::unexpected("hash key is not set");
  // The name last: it is the one part that may hold any byte, "|" included.
  std::string payload = std::to_string(now + kLoginLifetimeSeconds) + "|";
  payload += username;
  return signedValue(key_, kLoginCookieName, payload);
}

std::expected<std::string, std::string> LoginCookies::verify(std::string_view value,
                                                             std::int64_t now) const {
  if (key_.empty()) return std::unexpected("hash key is not set");
  auto payload = signedPayload(key_, kLoginCookieName, value);
  if (!payload) return std::unexpected(std::move(payload.error()));
  std::string_view rest = *payload;
  // The first bar ends the expiry, since a number holds none; any later bar belongs to the name.
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return std::unexpected("the value is not valid");
  std::string_view digits = rest.substr(0, bar);
  std::int64_t expires = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expires);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected("the value is not valid");
  }
  // A value issued at 1000 expires at 1000 + 43200 = 44200: it still passes at 44200 and is
  // refused from 44201 on.
  if (expires < now) return std::unexpected("expired");
  return std::string(rest.substr(bar + 1));
}

}  // namespace session
