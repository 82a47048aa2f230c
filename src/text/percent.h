// Percent-encoding of URL bytes: %XX with upper-case digits out, either case in.
//
// Pure functions; safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace percent {

// Appends "%XX" for b.
void appendEncoded(std::string& out, unsigned char b);

// Every byte of s for which keep(b) is false becomes %XX; the others are copied.
template <typename Keep>
void appendEncoded(std::string& out, std::string_view s, Keep keep) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (keep(b)) {
      out += c;
    } else {
      appendEncoded(out, b);
    }
  }
}

// s with each %XX replaced by its byte (and '+' by a space when plusIsSpace); nullopt when a
// '%' is not followed by two hex digits.
std::optional<std::string> decode(std::string_view s, bool plusIsSpace);

}  // namespace percent
