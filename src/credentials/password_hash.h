// Stored password values: "bcrypt:" followed by a standard bcrypt hash string.
//
// Both operations are pure apart from drawing salt from the system's random source; safe for
// concurrent use.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace credentials {

// A new stored password value for pass: "bcrypt:$2a$<cost>$<salt><hash>", 67 characters, salt
// from 16 fresh random bytes. Fails with "bcrypt: password length exceeds 72 bytes" for a
// longer password, with the random source's error text, or for a password holding a NUL byte
// (which the hashing library cannot take).
std::expected<std::string, std::string> computeBcrypt(int cost, std::string_view pass);

// Whether pass matches hash, a stored password value with or without the "bcrypt:" prefix and
// with any bcrypt version 2, 2a, 2b, 2y and cost 04 to 31. Only the first 72 bytes of pass
// count. Every problem (malformed value, another scheme, wrong password) is a mismatch.
bool verifyBcrypt(std::string_view hash, std::string_view pass);

}  // namespace credentials
