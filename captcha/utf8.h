// UTF-8 decoding as the captcha reads texts: a byte that does not start a valid sequence
// counts as one character, U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace captcha {

struct DecodedRune {
  char32_t rune;
  std::size_t length;  // bytes taken, at least 1
};

DecodedRune decodeRune(std::string_view text, std::size_t at);
void appendUtf8(std::string& out, char32_t rune);

}  // namespace captcha
