/*
 * Turns UTF-8 bytes into code points and back, one character per call. Decoding reports the bytes
 * taken, 1 for a malformed sequence, so a caller stepping by that length retries at the next byte.
 */
#include "utf8.h"

namespace captcha {

DecodedRune decodeRune(std::string_view text, std::size_t at) {
  constexpr DecodedRune kInvalid{0xFFFD, 1};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b = byte(at);
  if (b < 0x80) return {b, 1};
  std::size_t length;
  char32_t rune;
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    length = 2, rune = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, rune = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4, rune = b & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  // Must precede the loop, since byte() does no bounds check of its own.
  if (at + length > text.size()) return kInvalid;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return kInvalid;
    rune = (rune << 6) | (byte(at + i) & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return kInvalid;
  return {rune, length};
}

// Picks the shortest form by range, so U+00E9 becomes C3 A9. Surrogates are not filtered here,
// though decodeRune refuses them.
void appendUtf8(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

}  // namespace captcha
