// The form both signed cookies share: b64url(payload) "." b64url(HMAC-SHA256(key, name "|"
// payload)), the cookie's name under the MAC so that a value of one cookie is never taken for
// the other. Signed, not enciphered: nothing in them is secret.
//
// Pure functions; safe for concurrent use.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace session {

inline constexpr std::size_t kMaxSignedValueLength = 4096;

// The value for payload; the failure when it would be longer than kMaxSignedValueLength.
std::expected<std::string, std::string> signedValue(std::string_view key, std::string_view name,
                                                    std::string_view payload);

// The payload of value when its MAC holds; the failure says which check failed.
std::expected<std::string, std::string> signedPayload(std::string_view key, std::string_view name,
                                                      std::string_view value);

}  // namespace session
