// The values of literal tokens: quoted strings, character constants and numbers, in Go's
// syntax.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace html::detail {

// "..." with \n \t \" \\ \xNN \NNN \uNNNN \UNNNNNNNN escapes, or `...` taken as it is
// (carriage returns dropped). The error text says what is wrong.
std::expected<std::string, std::string> unquoteString(std::string_view token);

// '.' : the code point of one character or escape.
std::expected<std::int64_t, std::string> unquoteChar(std::string_view token);

// The code point at the start of s (not empty) and its length in bytes; an invalid or
// overlong sequence, a surrogate or a truncated one is U+FFFD of length 1.
struct Rune {
  char32_t value;
  size_t length;
  bool valid;
};
Rune decodeRune(std::string_view s);

void appendUtf8(char32_t c, std::string& out);

// s as a "..." literal that unquoteString reads back: \a \b \f \n \r \t \v \\ \",
// other control bytes and invalid UTF-8 as \xNN, non-printing code points as \uNNNN.
void appendQuoted(std::string_view s, std::string& out);

struct Number {
  bool isInt;
  std::int64_t i;
  double f;
};

// Decimal, 0x / 0o / 0b / leading-0 octal integers, decimal and hex floats, with _ between
// digits. An integer too large for 64 bits becomes a float.
std::expected<Number, std::string> parseNumber(std::string_view token);

}  // namespace html::detail
