// Hex digests for key names and Redis script ids. Safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace state {

// Lower-case hex of the SHA-256 / SHA-1 of text.
std::string sha256Hex(std::string_view text);
std::string sha1Hex(std::string_view text);

}  // namespace state
