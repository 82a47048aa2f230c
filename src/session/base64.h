// Base64 of RFC 4648 with "=" padding: the standard alphabet (section 4) and the URL-safe one
// (section 5).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace session {

enum class Alphabet { Standard, UrlSafe };

std::string base64Encode(std::string_view bytes, Alphabet alphabet);

// Strict: only the alphabet's characters, padding where it belongs and nowhere else. The
// failure text says what is wrong and where.
std::expected<std::string, std::string> base64Decode(std::string_view text, Alphabet alphabet);

}  // namespace session
