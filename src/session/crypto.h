// The keyed primitives the cookies are built from: HKDF-SHA256 to derive a key per purpose from
// the configured secret, HMAC-SHA256 to sign, and a comparison that takes the same time
// wherever two MACs differ.
//
// Pure functions; safe for concurrent use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace session {

// length bytes of HKDF-SHA256 (RFC 5869) over secret with salt and info; empty for an empty
// secret (nothing can be keyed with it) or when OpenSSL fails.
std::string hkdfSha256(std::string_view secret, std::string_view salt, std::string_view info,
                       std::size_t length);

// The 32 raw bytes of HMAC-SHA256(key, message); nullopt when OpenSSL fails (it could not
// allocate), so that no caller signs with, or compares against, an empty MAC.
std::optional<std::string> hmacSha256(std::string_view key, std::string_view message);

// Whether the MAC a client sent is the expected one, in time that depends on their lengths
// only. An empty expected MAC matches nothing, the empty one included.
bool equalMacs(std::string_view sent, std::string_view expected);

}  // namespace session
