/*
 * Expands a printf-style format over template values. formatPrintf scans the format, copies plain
 * text, fills a Directive from each % sequence and hands it with the next operand to
 * appendFormatted. That writes the value into a temporary body through formatOne and pads it;
 * lists and maps go back through appendFormatted for their elements. A format that is not text is
 * the one failure returned; other mistakes are written into the output as %!... forms and scanning
 * goes on where it can.
 */
#include "html/printf.h"

#include <charconv>
#include <cmath>

#include "html/literal.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace html::detail {

namespace {

// One % directive as written: its flags, width, precision and verb.
struct Directive {
  bool minus = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  bool sharp = false;
  // -1 means not given, for the precision as well. A precision of 0 is a real request: %.0f prints
  // no decimals.
  int width = -1;
  int precision = -1;
  char verb = 0;              // 0 for a verb outside ASCII
  std::string_view verbText;  // the verb as written, for the error forms
};

// The type of a value as %T and the error forms name it.
std::string_view typeOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Map:
      return "map[string]interface {}";
    case Value::Kind::List:
      return "[]interface {}";
    default:
      return typeName(v);
  }
}

// Width counts characters, so the UTF-8 sequences are walked rather than the bytes counted. The
// loop relies on decode giving a length of at least 1 for non-empty input.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(utf8::decode(s).length);
    ++n;
  }
  return n;
}

// Pads body to the width; zeros go after a sign, and only where numbers allow them.
void appendPadded(const Directive& directive, std::string_view body, bool numeric,
                  std::string& out) {
  size_t shown = runeCount(body);
  size_t width = directive.width < 0 ? 0 : static_cast<size_t>(directive.width);
  if (shown >= width) {
    out += body;
    return;
  }
  size_t pad = width - shown;
  // Left alignment wins over zeros, which would otherwise be added on the right and change the
  // number.
  if (directive.minus) {
    out += body;
    out.append(pad, ' ');
  } else if (directive.zero) {
    // -42 under %06d has a body of 3 characters, so the sign goes out first, then 3 zeros, then
    // 42: -00042. Text under %05s gets its zeros in front even if it starts with '-': -a becomes
    // 000-a.
    if (numeric && !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) {
      out += body[0];
      body.remove_prefix(1);
    }
    out.append(pad, '0');
    out += body;
  } else {
    out.append(pad, ' ');
    out += body;
  }
}

// A minus sign is written whatever the flags say; for other values + takes precedence over the
// space flag.
void appendSign(const Directive& directive, bool negative, std::string& out) {
  if (negative) {
    out += '-';
  } else if (directive.plus) {
    out += '+';
  } else if (directive.space) {
    out += ' ';
  }
}

void appendInteger(const Directive& directive, std::int64_t i, int base, bool upper,
                   std::string& out) {
  // Negating in unsigned arithmetic also works for the smallest 64-bit integer, whose magnitude
  // 2^63 does not fit the signed type.
  auto magnitude = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  appendSign(directive, i < 0, out);
  if (directive.sharp && base == 16) out += upper ? "0X" : "0x";
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, magnitude, base);
  std::string_view digits(buf, r.ptr);
  // Precision is the least number of digits, not counting the sign: -42 under %.5d gives -00042.
  if (directive.precision >= 0 && digits.size() < static_cast<size_t>(directive.precision)) {
    out.append(static_cast<size_t>(directive.precision) - digits.size(), '0');
  }
  for (char c : digits) out += upper ? ascii::toUpper(c) : c;
}

bool appendFloat(const Directive& directive, double d, std::string& out) {
  std::chars_format format;
  switch (directive.verb) {
    case 'f':
    case 'F':
      format = std::chars_format::fixed;
      break;
    case 'e':
    case 'E':
      format = std::chars_format::scientific;
      break;
    default:
      format = std::chars_format::general;
      break;
  }
  // These forms use the same text as a value printed without a format. That text may bring its own
  // sign, so one is added only when it has none.
  if (directive.verb == 'v' ||
      ((directive.verb == 'g' || directive.verb == 'G') && directive.precision < 0)) {
    std::string shown;
    appendPrinted(Value::floating(d), shown);
    if (shown[0] != '-' && shown[0] != '+') appendSign(directive, false, out);
    out += shown;
    return true;
  }
  // An infinity carries its sign even without the + flag, and NaN has none; precision plays no
  // part.
  if (std::isnan(d) || std::isinf(d)) {
    if (std::isinf(d)) {
      out += d < 0 ? '-' : '+';
    }
    out += std::isnan(d) ? "NaN" : "Inf";
    return true;
  }
  int precision = directive.precision >= 0 ? directive.precision : 6;
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, format, precision);
  // The text must fit buf. With the default 6 decimals the largest double needs 309 digits, a
  // point and a sign, 317 characters in all, but 1 under %.400f needs 402. The false result makes
  // appendFormatted fall back to the %! form.
  if (r.ec != std::errc()) return false;
  std::string_view digits(buf, r.ptr);
  // Decided from the text rather than from d < 0, so negative zero keeps its own minus and gets no
  // second sign.
  if (!digits.starts_with('-')) appendSign(directive, false, out);
  for (char c : digits) {
    out += (directive.verb == 'E' || directive.verb == 'G') && c == 'e' ? 'E' : c;
  }
  return true;
}

// Works on bytes, not characters: é in UTF-8 gives c3a9.
void appendHex(std::string_view bytes, bool upper, std::string& out) {
  const auto letters = upper ? ascii::HexCase::Upper : ascii::HexCase::Lower;
  for (char c : bytes) ascii::appendHexByte(out, static_cast<unsigned char>(c), letters);
}

// U+0041, with # also 'A' when the character prints; precision is the least hex digits.
void appendUnicode(const Directive& directive, std::int64_t i, std::string& body) {
  // A negative value turns into a large unsigned one; it is written in 16 hex digits and, being
  // above 0x10FFFF, is never shown as a character.
  auto u = static_cast<std::uint64_t>(i);
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u, 16);
  std::string_view digits(buf, r.ptr);
  body += "U+";
  size_t least = directive.precision >= 0 ? static_cast<size_t>(directive.precision) : 4;
  if (digits.size() < least) body.append(least - digits.size(), '0');
  for (char c : digits) body += ascii::toUpper(c);
  bool prints =
      u >= 0x20 && u <= 0x10FFFF && !(u >= 0x7F && u < 0xA0) && !(u >= 0xD800 && u <= 0xDFFF);
  if (directive.sharp && prints) {
    body += " '";
    utf8::append(body, static_cast<char32_t>(u));
    body += '\'';
  }
}

// Declared early because formatOne calls it for elements while it calls formatOne for each value.
void appendFormatted(const Directive& directive, const Value& v, std::string& out);

// Writes v under directive into body; false when the verb does not fit the value's kind.
bool formatOne(const Directive& directive, const Value& v, std::string& body, bool& numeric) {
  // Tells the caller whether a leading sign belongs to a number. The c, q and U verbs clear it
  // again, so '-' under %05c gives 0000- and not -0000.
  numeric = false;
  switch (v.kind()) {
    case Value::Kind::Int:
      numeric = true;
      switch (directive.verb) {
        case 'v':
        case 'd':
          appendInteger(directive, v.asInt(), 10, false, body);
          return true;
        case 'x':
        case 'X':
          appendInteger(directive, v.asInt(), 16, directive.verb == 'X', body);
          return true;
        case 'o':
          appendInteger(directive, v.asInt(), 8, false, body);
          return true;
        case 'b':
          appendInteger(directive, v.asInt(), 2, false, body);
          return true;
        case 'U':
          numeric = false;
          appendUnicode(directive, v.asInt(), body);
          return true;
        case 'c':
        case 'q': {
          numeric = false;
          std::int64_t i = v.asInt();
          bool valid = i >= 0 && i <= 0x10FFFF && !(i >= 0xD800 && i <= 0xDFFF);
          std::string rune;
          // Negative values, surrogates and values above 0x10FFFF cannot be encoded as characters,
          // so U+FFFD stands in for them.
          utf8::append(rune, valid ? static_cast<char32_t>(i) : 0xFFFD);
          if (directive.verb == 'c') {
            body += rune;
            return true;
          }
          // A character literal: ' needs its backslash, " does not.
          body += '\'';
          if (rune == "'") {
            body += "\\'";
          } else if (rune == "\"") {
            body += '"';
          } else {
            // appendQuoted does the escaping and its double quotes are cut off: a newline comes
            // back as "\n" and ends up as '\n'. The two quote characters are handled above because
            // their escaping differs between the two kinds of literal.
            std::string quoted;
            appendQuoted(rune, quoted);
            body += std::string_view(quoted).substr(1, quoted.size() - 2);
          }
          body += '\'';
          return true;
        }
        default:
          return false;
      }
    case Value::Kind::Float:
      numeric = true;
      switch (directive.verb) {
        case 'v':
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
          return appendFloat(directive, v.asFloat(), body);
        default:
          return false;
      }
    case Value::Kind::String: {
      std::string_view text = v.text();
      switch (directive.verb) {
        case 'v':
        case 's':
          if (directive.precision >= 0) {
            // Precision counts characters, not bytes.
            size_t bytes = 0;
            // Moves ahead by whole characters so that none is split: héllo under %.2s stops after
            // 1 + 2 bytes, giving hé. A precision longer than the text takes all of it.
            for (int k = 0; k < directive.precision && bytes < text.size(); ++k) {
              bytes += utf8::decode(text.substr(bytes)).length;
            }
            text = text.substr(0, bytes);
          }
          body += text;
          return true;
        case 'q':
          appendQuoted(text, body);
          return true;
        case 'x':
        case 'X':
          appendHex(text, directive.verb == 'X', body);
          return true;
        default:
          return false;
      }
    }
    case Value::Kind::Bool:
      if (directive.verb != 'v' && directive.verb != 't') return false;
      body += v.asBool() ? "true" : "false";
      return true;
    case Value::Kind::List: {
      body += '[';
      bool first = true;
      // Elements get the full directive, width included: 1 and 2 under %3d give [  1   2]. An
      // element the verb does not fit shows its error form inside the brackets.
      for (const Value& element : v.asList()) {
        if (!first) body += ' ';
        first = false;
        appendFormatted(directive, element, body);
      }
      body += ']';
      return true;
    }
    case Value::Kind::Nil:
      if (directive.verb != 'v') return false;
      body += "<nil>";
      return true;
    case Value::Kind::Map:
      // Each key and value under the verb, as a list's elements are.
      body += "map[";
      bool first = true;
      for (const auto& [key, value] : v.asMap()) {
        if (!first) body += ' ';
        first = false;
        appendFormatted(directive, Value::borrowed(key), body);
        body += ':';
        appendFormatted(directive, Value::borrowed(value), body);
      }
      body += ']';
      return true;
  }
  return false;
}

// %!f(string=   ab): the verb that did not fit, the type and the value under %v with the
// same flags, width and precision.
void appendBadVerb(const Directive& directive, const Value& v, std::string& out) {
  out += "%!";
  out += directive.verbText;
  out += '(';
  if (v.kind() == Value::Kind::Nil) {
    out += "<nil>";
  } else {
    out += typeOf(v);
    out += '=';
    // formatOne accepts v for each kind of value, so this nested call cannot come back here and
    // the recursion ends.
    Directive asV = directive;
    asV.verb = 'v';
    appendFormatted(asV, v, out);
  }
  out += ')';
}

// One operand under directive, padded, or its error form.
void appendFormatted(const Directive& directive, const Value& v, std::string& out) {
  // Handled before formatOne, so a list or map gives one type name, padded as a whole, instead of
  // one for each element.
  if (directive.verb == 'T') {
    appendPadded(directive, v.kind() == Value::Kind::Nil ? "<nil>" : typeOf(v), false, out);
    return;
  }
  // Built apart from out because the padding depends on the finished length. If formatOne returns
  // false, the body is dropped.
  std::string body;
  bool numeric = false;
  if (!formatOne(directive, v, body, numeric)) {
    appendBadVerb(directive, v, out);
    return;
  }
  if (v.kind() == Value::Kind::List || v.kind() == Value::Kind::Map) {
    out += body;  // each element is padded on its own
  } else {
    appendPadded(directive, body, numeric, out);
  }
}

// Reads a decimal number at format[k...], if any; -1 otherwise.
int readNumber(std::string_view format, size_t& k) {
  int n = -1;
  while (k < format.size() && ascii::isDigit(format[k])) {
    n = (n < 0 ? 0 : n) * 10 + (format[k] - '0');
    if (n > 10000) n = 10000;  // a width this big is a mistake; keeps the output bounded
    ++k;
  }
  return n;
}

}  // namespace

// args must hold at least the format itself; operands are numbered from the value after it.
std::expected<std::string, std::string> formatPrintf(std::span<const Value> args) {
  if (args[0].kind() != Value::Kind::String) {
    return std::unexpected("format must be text, not " + std::string(typeName(args[0])));
  }
  std::string_view format = args[0].text();
  auto operands = args.subspan(1);
  size_t next = 0;         // the operand the next verb, * or [n] takes
  bool reordered = false;  // an explicit [n] was used: left-over operands are no mistake
  std::string out;
  size_t k = 0;
  while (k < format.size()) {
    size_t percent = format.find('%', k);
    // With no further %, the rest of the format is copied as plain text and the loop ends.
    if (percent == std::string_view::npos) percent = format.size();
    out += format.substr(k, percent - k);
    k = percent;
    if (k == format.size()) break;
    ++k;
    Directive directive;
    // Flags may come in any order and repeat. A 0 here is a flag, so %05d is zero padding with
    // width 5, while in %10d the 1 ends the flags and 10 is the width. The continue skips ++k,
    // leaving k on the first character that is no flag.
    for (bool flags = true; flags && k < format.size();) {
      switch (format[k]) {
        case '-':
          directive.minus = true;
          break;
        case '+':
          directive.plus = true;
          break;
        case ' ':
          directive.space = true;
          break;
        case '0':
          directive.zero = true;
          break;
        case '#':
          directive.sharp = true;
          break;
        default:
          flags = false;
          continue;
      }
      ++k;
    }
    // Once false it stays false for this directive: parsing goes on to find the verb, and the
    // directive is then reported as BADINDEX without taking an operand.
    bool goodIndex = true;
    // [n] picks operand n (from 1) for what follows it.
    auto argIndex = [&]() -> bool {
      if (k >= format.size() || format[k] != '[') return false;
      reordered = true;
      size_t close = format.find(']', k);
      // With no closing bracket only the '[' is skipped, and what follows is read as the rest of
      // the directive.
      if (close == std::string_view::npos) {
        goodIndex = false;
        k += 1;
        return false;
      }
      size_t digits = k + 1;
      int n = readNumber(format, digits);
      if (digits != close || n < 1 || static_cast<size_t>(n) > operands.size()) {
        goodIndex = false;
      } else {
        next = static_cast<size_t>(n) - 1;
      }
      k = close + 1;
      return goodIndex;
    };
    // An int operand for * (a width or precision past 1e6 is refused).
    auto starOperand = [&](int& value) -> bool {
      if (next >= operands.size()) return false;
      // The operand is used up even when it is refused, so the verb takes the one after it.
      const Value& v = operands[next++];
      if (v.kind() != Value::Kind::Int || v.asInt() > 1000000 || v.asInt() < -1000000) {
        return false;
      }
      value = static_cast<int>(v.asInt());
      return true;
    };
    // afterIndex means that an [n] was read and nothing has used it yet. A star uses it, so
    // %[2]*[1]d takes its width from operand 2 and its value from operand 1.
    bool afterIndex = argIndex();
    if (k < format.size() && format[k] == '*') {
      ++k;
      int width = 0;
      if (!starOperand(width)) {
        out += "%!(BADWIDTH)";
      } else if (width < 0) {
        directive.minus = true;
        directive.zero = false;
        directive.width = std::min(-width, 10000);
      } else {
        directive.width = std::min(width, 10000);
      }
      afterIndex = false;
    } else {
      directive.width = readNumber(format, k);
      if (afterIndex && directive.width >= 0) goodIndex = false;  // %[3]2d
    }
    if (k + 1 < format.size() && format[k] == '.') {
      ++k;
      if (afterIndex) goodIndex = false;  // %[3].2d
      afterIndex = argIndex();
      if (k < format.size() && format[k] == '*') {
        ++k;
        int precision = 0;
        if (!starOperand(precision)) {
          out += "%!(BADPREC)";
        } else if (precision >= 0) {
          directive.precision = std::min(precision, 10000);
        }
        afterIndex = false;
      } else {
        // A point without digits means precision 0, so %.f equals %.0f.
        directive.precision = std::max(readNumber(format, k), 0);
      }
    }
    // Skipped when an [n] is already waiting for the verb, as in %[2]d.
    if (!afterIndex) argIndex();
    if (k >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    size_t verbLength = utf8::decode(format.substr(k)).length;
    directive.verbText = format.substr(k, verbLength);
    // A verb of several bytes becomes 0, which matches no case in formatOne, so the operand is
    // shown in the error form with the verb as written.
    directive.verb = verbLength == 1 ? format[k] : '\0';
    k += verbLength;
    // Tested before the index and the operand count, so %% takes no operand; flags and width have
    // no effect on it.
    if (directive.verb == '%') {
      out += '%';
      continue;
    }
    if (!goodIndex) {
      out += "%!";
      out += directive.verbText;
      out += "(BADINDEX)";
      continue;
    }
    if (next >= operands.size()) {
      out += "%!";
      out += directive.verbText;
      out += "(MISSING)";
      continue;
    }
    appendFormatted(directive, operands[next++], out);
  }
  // Left-over operands are listed at the end: the format a with one unused nil gives a%!(EXTRA
  // <nil>).
  if (!reordered && next < operands.size()) {
    out += "%!(EXTRA ";
    for (size_t e = next; e < operands.size(); ++e) {
      if (e > next) out += ", ";
      if (operands[e].kind() == Value::Kind::Nil) {
        out += "<nil>";
        continue;
      }
      out += typeOf(operands[e]);
      out += '=';
      appendPrinted(operands[e], out);
    }
    out += ')';
  }
  return out;
}

}  // namespace html::detail
