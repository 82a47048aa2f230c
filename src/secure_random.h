// The operating system's cryptographically secure random source (getrandom(2)), the one place
// this service draws secret bytes from: form tokens, bcrypt salts and cookie counter blocks.
//
// Safe for concurrent use.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace secure_random {

// Fills out completely, retrying interrupted calls and short reads. On failure, the error's
// text; the bytes drawn before it stay in out and the rest are left as they were.
std::expected<void, std::string> fill(std::span<char> out);

// Test seam: with a text, the next successfulDraws calls of fill still succeed and every one
// after them fails with that text, drawing nothing; nullopt restores the real source.
// Process-wide.
void failForTesting(std::optional<std::string> errorText, std::size_t successfulDraws = 0);

}  // namespace secure_random
