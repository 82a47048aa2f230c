// The known-device cookie: a browser's proof that it logged in to one user name before, so
// that the name's owner is not locked out by failures that others cause. It holds the folded
// user name, an expiry and a random device id, signed (HMAC-SHA256) with a key derived from
// the secret key; nothing in it is secret, so it is not enciphered.
//
// Built once at start-up and only read afterwards; safe for concurrent use.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "session/signed_value.h"

namespace session {

inline constexpr std::string_view kDeviceCookieName = "knowndevice";

struct Device {
  std::string username;
  std::int64_t expires = 0;  // Unix seconds; valid up to and including this second
  std::string id;            // 32 lower-case hex digits
};

class DeviceCookies {
 public:
  static constexpr std::size_t kMaxLength = kMaxSignedValueLength;

  // An empty secret can neither issue nor verify.
  DeviceCookies(std::string_view secretKey, std::int64_t lifetimeSeconds);

  // A value for username that expires lifetime seconds after now, with the device id id, or
  // a new random one when id is empty (the first log-in from this browser).
  std::expected<std::string, std::string> issue(std::string_view username, std::int64_t now,
                                                std::string_view id = {}) const;
  // The device of value when its MAC holds, it has not expired at now and it was issued to
  // username (compared as it is: the caller folds). The failure says which check failed.
  std::expected<Device, std::string> verify(std::string_view value, std::string_view username,
                                            std::int64_t now) const;

  std::int64_t lifetime() const { return lifetime_; }

 private:
  std::string key_;  // 32 bytes, or empty with an empty secret
  std::int64_t lifetime_;
};

}  // namespace session
