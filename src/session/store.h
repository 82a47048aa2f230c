// The session store: the session's values travel in one cookie, enciphered (AES-256-CTR) and
// signed (HMAC-SHA256) with keys that come from the configured secret key.
//
// Built once at start-up and only read afterwards; safe for concurrent use.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace session {

using Values = std::map<std::string, std::string>;

enum class SameSite { Unset, Lax, Strict, None };

// The attributes of the Set-Cookie header a save sends.
struct CookieOptions {
  std::string path = "/";
  std::string domain;
  std::int64_t maxAge = 2592000;  // seconds; 0: a browser-session cookie; below 0: delete
  bool secure = false;
  bool httpOnly = false;
  SameSite sameSite = SameSite::Unset;
};

class Store {
 public:
  // signing key: the secret's bytes; enciphering key: HKDF-SHA256 of them (see
  // docs/session-cookie.md). An empty secret can neither sign nor verify. The default
  // attributes are HttpOnly (no page script needs the cookie, so none that is injected gets
  // it) and, with secureCookies (behind TLS), Secure.
  explicit Store(std::string_view secretKey, bool secureCookies = false);

  // The cookie value for name holding values at time now (Unix seconds).
  std::expected<std::string, std::string> encode(std::string_view name, const Values& values,
                                                 std::int64_t now) const;
  // The values of a cookie value, checked in order: key, length, base64, MAC, time, age,
  // cipher text, values. The failure names the first check that failed. With savedAt, a
  // success also gives the time the value was encoded at (Unix seconds).
  std::expected<Values, std::string> decode(std::string_view name, std::string_view value,
                                            std::int64_t now,
                                            std::int64_t* savedAt = nullptr) const;

  // The attributes every cookie of the service starts from: other cookies copy them, so
  // that Config.securecookies reaches them too.
  const CookieOptions& defaults() const { return defaults_; }

  static constexpr std::int64_t kMaxAgeSeconds = 2592000;
  static constexpr std::size_t kMaxLength = 4096;

 private:
  std::string signingKey_;
  std::string cipherKey_;  // 32 bytes, or empty with an empty secret
  CookieOptions defaults_;
};

// The serialisation of values inside the cookie (documented in docs/session-cookie.md).
std::string serializeValues(const Values& values);
std::expected<Values, std::string> deserializeValues(std::string_view bytes);

// "name=value; Path=/; Expires=...; Max-Age=...; HttpOnly; Secure; SameSite=..." at now.
std::string setCookieHeader(std::string_view name, std::string_view value,
                            const CookieOptions& options, std::int64_t now);

}  // namespace session
