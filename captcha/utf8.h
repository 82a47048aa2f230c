// UTF-8 as the captcha reads texts: a byte that does not start a valid sequence counts as one
// character, U+FFFD (the shared codec's rule).
#pragma once

#include <cstddef>
#include <string_view>

#include "text/utf8.h"

namespace captcha {

struct DecodedRune {
  char32_t rune;
  std::size_t length;  // bytes taken, at least 1
};

// The character at byte at, which must be inside text.
inline DecodedRune decodeRune(std::string_view text, std::size_t at) {
  const utf8::Rune decoded = utf8::decode(text.substr(at));
  return {decoded.value, decoded.length};
}

}  // namespace captcha
