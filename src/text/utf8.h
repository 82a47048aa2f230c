// UTF-8, as the configuration parsers, the template engine and the JSON replies read and write
// it: a sequence is valid only in its shortest form, outside the surrogates and at most
// U+10FFFF.
//
// Pure functions; safe for concurrent use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

struct Rune {
  char32_t value;
  std::size_t length;  // bytes taken, at least 1
  bool valid;
};

// The code point at the start of s, which must not be empty. A byte that does not start a
// valid sequence (stray, overlong, a surrogate, past U+10FFFF, cut short) is U+FFFD of
// length 1, not valid.
Rune decode(std::string_view s);

// Appends c's encoding; a surrogate or a value past U+10FFFF becomes U+FFFD.
void append(std::string& out, char32_t c);

}  // namespace utf8
