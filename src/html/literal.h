// The values of the template language's literal tokens: quoted strings, character constants
// and numbers.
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
