/*
 * Turns the text of literal tokens into values, and a string back into a quoted literal.
 * unquoteString and unquoteChar strip the quotes and share readPiece, which reads one character or
 * escape at a time and tells raw bytes from code points. appendQuoted picks its escapes to match
 * that split, so unquoteString gets the same bytes back. parseNumber drops separators and sign
 * first, then chooses float or integer base from what is left. Failures come back as plain text
 * without a position.
 */
#include "html/literal.h"

#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

#include "text/ascii.h"
#include "text/utf8.h"

namespace html::detail {

namespace {

// Code points that show nothing or move text: C1 controls, soft hyphen, zero-width and
// direction marks, line and paragraph separators, the byte order mark, noncharacters.
bool isInvisible(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF;
}

// One character or escape at the start of s, inside a literal quoted with quote. A \x or
// octal escape is a byte (raw == true), anything else a code point.
struct Piece {
  char32_t value;
  bool raw;
  size_t length;
};

// s must hold at least one byte, which both callers ensure. Only the quote in use may be escaped,
// so \' fails inside "..." and \" fails inside '...'.
std::expected<Piece, std::string> readPiece(std::string_view s, char quote) {
  auto bad = [&](size_t n) {
    return std::unexpected("invalid escape \"" + std::string(s.substr(0, n)) + "\"");
  };
  unsigned char first = static_cast<unsigned char>(s[0]);
  if (first != '\\') {
    // A byte that starts no valid sequence is kept as it is.
    utf8::Rune rune = utf8::decode(s);
    if (!rune.valid) return Piece{first, true, 1};
    return Piece{rune.value, false, rune.length};
  }
  if (s.size() < 2) return bad(s.size());
  char e = s[1];
  switch (e) {
    case 'a':
      return Piece{'\a', false, 2};
    case 'b':
      return Piece{'\b', false, 2};
    case 'f':
      return Piece{'\f', false, 2};
    case 'n':
      return Piece{'\n', false, 2};
    case 'r':
      return Piece{'\r', false, 2};
    case 't':
      return Piece{'\t', false, 2};
    case 'v':
      return Piece{'\v', false, 2};
    case '\\':
      return Piece{'\\', false, 2};
    case '"':
    case '\'':
      if (e != quote) return bad(2);
      return Piece{static_cast<char32_t>(e), false, 2};
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < 2 + n) return bad(s.size());
      const std::optional<std::uint32_t> value = ascii::parseHex(s.substr(2, n));
      if (!value) return bad(2 + n);
      const auto c = static_cast<char32_t>(*value);
      if (e != 'x' && (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) return bad(2 + n);
      return Piece{c, e == 'x', 2 + n};
    }
    default:
      break;
  }
  if (e >= '0' && e <= '7') {
    // Exactly three digits are needed: \101 is 1*64 + 0*8 + 1 = 65. Three digits can reach 511 but
    // the piece is one byte, so \377 (255) passes and \400 (256) fails.
    if (s.size() < 4) return bad(s.size());
    char32_t c = 0;
    for (size_t k = 1; k <= 3; ++k) {
      if (s[k] < '0' || s[k] > '7') return bad(4);
      c = c * 8 + static_cast<char32_t>(s[k] - '0');
    }
    if (c > 255) return bad(4);
    return Piece{c, true, 4};
  }
  return bad(2);
}

// Removes the _ separators; each must stand between two digits (or after a base prefix).
std::expected<std::string, std::string> withoutSeparators(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k] != '_') {
      out += s[k];
      continue;
    }
    // Hex digits count as neighbours in every base, because from_chars checks the real digits
    // later. 1_000 becomes 1000 and 0x_ff becomes 0xff, while 1__0 and 1_ fail.
    bool before =
        k > 0 && (ascii::isHexDigit(s[k - 1]) || s[k - 1] == 'x' || s[k - 1] == 'X' ||
                  s[k - 1] == 'o' || s[k - 1] == 'O' || s[k - 1] == 'b' || s[k - 1] == 'B');
    bool after = k + 1 < s.size() && ascii::isHexDigit(s[k + 1]);
    if (!before || !after) return std::unexpected(std::string("misplaced _"));
  }
  return out;
}

}  // namespace

void appendQuoted(std::string_view s, std::string& out) {
  out += '"';
  while (!s.empty()) {
    utf8::Rune r = utf8::decode(s);
    char c = s[0];
    std::string_view escape;
    // The first byte alone decides, since bytes below 0x80 never occur inside a multi-byte UTF-8
    // sequence.
    switch (c) {
      case '\a':
        escape = "\\a";
        break;
      case '\b':
        escape = "\\b";
        break;
      case '\f':
        escape = "\\f";
        break;
      case '\n':
        escape = "\\n";
        break;
      case '\r':
        escape = "\\r";
        break;
      case '\t':
        escape = "\\t";
        break;
      case '\v':
        escape = "\\v";
        break;
      case '\\':
        escape = "\\\\";
        break;
      case '"':
        escape = "\\\"";
        break;
      default:
        break;
    }
    if (!escape.empty()) {
      out += escape;
    } else if (!r.valid || r.value < 0x20 || r.value == 0x7F) {
      auto b = static_cast<unsigned char>(c);
      out += "\\x";
      ascii::appendHexByte(out, b);
    } else if (isInvisible(r.value)) {
      out += "\\u";
      // Four digits are enough because isInvisible accepts nothing above 0xFFFF.
      ascii::appendHex(out, r.value, 4);
    } else {
      out += s.substr(0, r.length);
    }
    s.remove_prefix(r.length);
  }
  out += '"';
}

std::expected<std::string, std::string> unquoteString(std::string_view token) {
  if (token.size() < 2) return std::unexpected(std::string("malformed string"));
  std::string_view body = token.substr(1, token.size() - 2);
  std::string out;
  out.reserve(body.size());
  if (token.front() == '`') {
    for (char c : body) {
      if (c != '\r') out += c;
    }
    return out;
  }
  while (!body.empty()) {
    auto piece = readPiece(body, '"');
    if (!piece) return std::unexpected(piece.error());
    if (piece->raw) {
      out += static_cast<char>(piece->value);
    } else {
      utf8::append(out, piece->value);
    }
    body.remove_prefix(piece->length);
  }
  return out;
}

std::expected<std::int64_t, std::string> unquoteChar(std::string_view token) {
  std::string_view body = token.substr(1, token.size() - 2);
  if (body.empty()) return std::unexpected(std::string("empty character constant"));
  auto piece = readPiece(body, '\'');
  if (!piece) return std::unexpected(piece.error());
  // Unread bytes mean more than one character: for 'ab' the piece is 1 long and the body 2.
  if (piece->length != body.size()) {
    return std::unexpected("malformed character constant: " + std::string(token));
  }
  return static_cast<std::int64_t>(piece->value);
}

std::expected<Number, std::string> parseNumber(std::string_view token) {
  auto bad = [&] { return std::unexpected("bad number syntax: \"" + std::string(token) + "\""); };
  auto cleaned = withoutSeparators(token);
  if (!cleaned) return bad();
  std::string_view s = *cleaned;
  const bool sign = !s.empty() && (s[0] == '+' || s[0] == '-');
  const bool negative = sign && s[0] == '-';
  if (sign) s.remove_prefix(1);
  if (s.empty()) return bad();

  auto asFloat = [&](std::string_view text,
                     std::chars_format fmt) -> std::expected<Number, std::string> {
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d, fmt);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return bad();
    return Number{Number::Kind::Float, 0, negative ? -d : d};
  };

  int base = 10;
  bool prefixed = false;  // 0x, 0o or 0b
  std::string_view digits = s;
  char p = s.size() > 1 && s[0] == '0' ? s[1] : '\0';
  // Hex is tested before the .eE check because e is a hex digit: 0x1e is the integer 30.
  // from_chars wants hex floats without 0x, so 0x1p4 is passed as 1p4 and gives 16.
  if (p == 'x' || p == 'X') {
    digits = s.substr(2);
    if (digits.find_first_of(".pP") != std::string_view::npos) {
      return asFloat(digits, std::chars_format::hex);
    }
    base = 16;
    prefixed = true;
  } else if (p == 'o' || p == 'O') {
    base = 8;
    prefixed = true;
    digits = s.substr(2);
  } else if (p == 'b' || p == 'B') {
    base = 2;
    prefixed = true;
    digits = s.substr(2);
  } else if (s.find_first_of(".eE") != std::string_view::npos) {
    return asFloat(s, std::chars_format::general);
  } else if (s.size() > 1 && s[0] == '0') {
    // 017 gives 15, and 08 fails as 8 is no octal digit. A lone 0 stays decimal.
    base = 8;
    digits = s.substr(1);
  }
  if (digits.empty()) return bad();
  std::uint64_t magnitude = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  // On overflow from_chars still moves ptr past all the digits, so this test catches only foreign
  // characters and ec tells overflow apart.
  if (r.ptr != digits.data() + digits.size()) return bad();
  const bool fits64 = r.ec != std::errc::result_out_of_range;
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  // The negative side reaches one further, to -9223372036854775808. Its magnitude has no positive
  // int64 form, so the negation is done in unsigned arithmetic before the cast.
  if (fits64 && magnitude <= kMaxPositive + (negative ? 1 : 0)) {
    std::int64_t i =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return Number{Number::Kind::Int, i, static_cast<double>(i)};
  }
  if (fits64 && !sign) return Number{Number::Kind::Unsigned, 0, static_cast<double>(magnitude)};
  if (prefixed) return bad();
  return std::unexpected("integer overflow: \"" + std::string(token) + "\"");
}

}  // namespace html::detail
