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
  enum class Kind : std::uint8_t {
    Int,
    Float,
    // An integer above the int range written without a sign that fits 64 bits unsigned: it
    // loads, but evaluating it fails.
    Unsigned,
  };
  Kind kind;
  std::int64_t i;
  double f;
};

// Decimal, 0x / 0o / 0b / leading-0 octal integers, decimal and hex floats, with _ between
// digits. An integer beyond that, with a sign or past 64 bits, fails: "integer overflow" for
// decimal and leading-0 octal, bad syntax for the other bases.
std::expected<Number, std::string> parseNumber(std::string_view token);

}  // namespace html::detail
