/*
 * Converts between bytes and code points, one code point per call; decode reports bad input in its
 * result, while append substitutes U+FFFD.
 */
#include "text/utf8.h"

namespace utf8 {

Rune decode(std::string_view s) {
  constexpr Rune kBad{0xFFFD, 1, false};
  auto first = static_cast<unsigned char>(s[0]);
  if (first < 0x80) return {first, 1, true};
  // Stray continuation bytes, and 0xC0 and 0xC1, which could only start overlong forms, get n = 0.
  std::size_t n = first >= 0xF8 ? 0 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 0;
  if (n == 0 || s.size() < n) return kBad;
  // Keeps the payload bits of the lead byte: E2 82 AC has n = 3 and mask 0x0F, giving 2, then
  // 0x82, then 0x20AC.
  char32_t c = first & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[k]);
    if ((b & 0xC0) != 0x80) return kBad;
    c = (c << 6) | (b & 0x3F);
  }
  // Indexed by length: a smaller value would have fitted a shorter sequence.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kBad;
  return {c, n, true};
}

void append(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace utf8
