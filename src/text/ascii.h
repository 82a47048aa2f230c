// ASCII character classes, case and hex digits, independent of the C locale (the <cctype>
// functions follow it and take only unsigned char values). Bytes past 0x7F are in no class.
//
// Pure functions; safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ascii {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

enum class HexCase : bool { Lower, Upper };

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}
constexpr bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
constexpr bool isAlpha(char c) {
  return isLower(c) || isUpper(c);
}
constexpr bool isAlnum(char c) {
  return isAlpha(c) || isDigit(c);
}

// Space or tab.
constexpr bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// s without the spaces and tabs around it.
constexpr std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// White space as the C locale's isspace has it: space, tab, line feed, vertical tab, form
// feed, carriage return.
constexpr bool isSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// s without the white space (isSpace) around it.
constexpr std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// White space as HTML and CSS define it: space, tab, line feed, form feed, carriage return.
constexpr bool isHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The value of a hex digit of either case, or -1.
constexpr int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool isHexDigit(char c) {
  return hexValue(c) >= 0;
}
// 0-9 and a-f: the digits hexDigit writes by default.
constexpr bool isLowerHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f');
}

// The value of digits, all hex and at most eight of them (so that it fits); nullopt otherwise,
// and for none.
constexpr std::optional<std::uint32_t> parseHex(std::string_view digits) {
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    const int digit = hexValue(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The digit for the low four bits of v.
constexpr char hexDigit(unsigned v, HexCase letters = HexCase::Lower) {
  return (letters == HexCase::Upper ? kUpperHexDigits : kLowerHexDigits)[v & 0xF];
}

// The low count digits of v, high first.
inline void appendHex(std::string& out, std::uint32_t v, int count,
                      HexCase letters = HexCase::Lower) {
  for (int shift = 4 * (count - 1); shift >= 0; shift -= 4) out += hexDigit(v >> shift, letters);
}
inline void appendHexByte(std::string& out, unsigned char b, HexCase letters = HexCase::Lower) {
  appendHex(out, b, 2, letters);
}

constexpr char toLower(char c) {
  return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char toUpper(char c) {
  return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string lowered(std::string_view s);
std::string uppered(std::string_view s);

constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLower(a[i]) != toLower(b[i])) return false;
  }
  return true;
}

// Whether a sorts before b with ASCII letters compared without regard to case, other bytes by
// their unsigned value: the order of lowered(a) < lowered(b), without the copies.
constexpr bool lessIgnoreCase(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(toLower(a[i]));
    const auto y = static_cast<unsigned char>(toLower(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace ascii
