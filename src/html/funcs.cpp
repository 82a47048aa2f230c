#include "html/funcs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <compare>
#include <vector>

#include "html/escape.h"
#include "html/literal.h"
#include "utf8.h"

namespace html::detail {

namespace {

constexpr std::array<Func, 19> kFuncs{{
    {"not", FuncId::Not, 1, 1, false},
    {"and", FuncId::And, 1, -1, true},
    {"or", FuncId::Or, 1, -1, true},
    {"eq", FuncId::Eq, 2, -1, false},
    {"ne", FuncId::Ne, 2, 2, false},
    {"lt", FuncId::Lt, 2, 2, false},
    {"le", FuncId::Le, 2, 2, false},
    {"gt", FuncId::Gt, 2, 2, false},
    {"ge", FuncId::Ge, 2, 2, false},
    {"len", FuncId::Len, 1, 1, false},
    {"index", FuncId::Index, 1, -1, false},
    {"slice", FuncId::Slice, 1, 4, false},
    {"list", FuncId::List, 0, -1, false},
    {"html", FuncId::Html, 0, -1, false},
    {"js", FuncId::Js, 0, -1, false},
    {"urlquery", FuncId::UrlQuery, 0, -1, false},
    {"print", FuncId::Print, 0, -1, false},
    {"printf", FuncId::Printf, 1, -1, false},
    {"println", FuncId::Println, 0, -1, false},
}};

// Deep enough for any page, shallow enough for the recursion of printing and freeing.
constexpr int kMaxListDepth = 100;

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

using Result = std::expected<Value, std::string>;

std::unexpected<std::string> failure(std::string what) {
  return std::unexpected(std::move(what));
}

// A space goes between two operands only when neither is a string; strings are joined as
// they are.
std::string sprint(std::span<const Value> args) {
  std::string out;
  for (size_t k = 0; k < args.size(); ++k) {
    if (k > 0 && args[k - 1].kind() != Value::Kind::String &&
        args[k].kind() != Value::Kind::String) {
      out += ' ';
    }
    appendPrinted(args[k], out);
  }
  return out;
}

std::string sprintln(std::span<const Value> args) {
  std::string out;
  for (size_t k = 0; k < args.size(); ++k) {
    if (k > 0) out += ' ';
    appendPrinted(args[k], out);
  }
  out += '\n';
  return out;
}

// The one text the escaping functions work on: a lone text operand as it is, anything else
// printed.
template <typename Escape>
Value escapedText(std::span<const Value> args, Escaped mark, Escape escape) {
  std::string out;
  if (args.size() == 1 && args[0].kind() == Value::Kind::String) {
    escape(args[0].text(), out);
  } else {
    escape(sprint(args), out);
  }
  return Value::owned(std::move(out), mark);
}

std::expected<bool, std::string> equal(const Value& a, const Value& b) {
  if (a.kind() == Value::Kind::Nil || b.kind() == Value::Kind::Nil) {
    return a.kind() == b.kind();
  }
  if (a.kind() != b.kind()) return failure("incompatible types for comparison");
  switch (a.kind()) {
    case Value::Kind::Bool:
      return a.asBool() == b.asBool();
    case Value::Kind::Int:
      return a.asInt() == b.asInt();
    case Value::Kind::Float:
      return a.asFloat() == b.asFloat();
    case Value::Kind::String:
      return a.text() == b.text();
    default:
      return failure("non-comparable type " + std::string(typeName(a)));
  }
}

// Only integers, floats and texts are ordered, and only against their own kind.
std::expected<std::partial_ordering, std::string> order(const Value& a, const Value& b) {
  auto ordered = [](const Value& v) {
    return v.kind() == Value::Kind::Int || v.kind() == Value::Kind::Float ||
           v.kind() == Value::Kind::String;
  };
  if (!ordered(a)) return failure("invalid type for comparison: " + std::string(typeName(a)));
  if (!ordered(b)) return failure("invalid type for comparison: " + std::string(typeName(b)));
  if (a.kind() != b.kind()) return failure("incompatible types for comparison");
  switch (a.kind()) {
    case Value::Kind::Int:
      return a.asInt() <=> b.asInt();
    case Value::Kind::Float:
      return a.asFloat() <=> b.asFloat();
    default:
      return a.text() <=> b.text();
  }
}

std::expected<size_t, std::string> position(const Value& at, size_t limit) {
  if (at.kind() != Value::Kind::Int) {
    return failure("cannot index with type " + std::string(typeName(at)));
  }
  std::int64_t i = at.asInt();
  if (i < 0 || static_cast<std::uint64_t>(i) > limit) {
    return failure("index out of range: " + std::to_string(i));
  }
  return static_cast<size_t>(i);
}

Result index(std::span<const Value> args) {
  Value v = args[0];
  for (const Value& at : args.subspan(1)) {
    switch (v.kind()) {
      case Value::Kind::Map: {
        if (at.kind() != Value::Kind::String) {
          return failure("cannot index map with type " + std::string(typeName(at)));
        }
        auto it = v.asMap().find(std::string(at.text()));
        v = it == v.asMap().end() ? Value::borrowed({}) : Value::borrowed(it->second);
        break;
      }
      case Value::Kind::List:
      case Value::Kind::String: {
        bool list = v.kind() == Value::Kind::List;
        size_t size = list ? v.asList().size() : v.text().size();
        // One past the end is out of range too.
        auto k = position(at, size);
        if (k && *k == size) k = failure("index out of range: " + std::to_string(size));
        if (!k) return std::unexpected(k.error());
        v = list ? v.asList()[*k] : Value::integer(static_cast<unsigned char>(v.text()[*k]));
        break;
      }
      case Value::Kind::Nil:
        return failure("index of untyped nil");
      default:
        return failure("can't index item of type " + std::string(typeName(v)));
    }
  }
  return v;
}

Result slice(std::span<const Value> args) {
  const Value& v = args[0];
  auto at = args.subspan(1);
  size_t size = 0;
  switch (v.kind()) {
    case Value::Kind::String:
      if (at.size() > 2) return failure("cannot 3-index slice a string");
      size = v.text().size();
      break;
    case Value::Kind::List:
      size = v.asList().size();
      break;
    case Value::Kind::Nil:
      return failure("slice of untyped nil");
    default:
      return failure("can't slice item of type " + std::string(typeName(v)));
  }
  // Lists have no spare capacity, so a third index may only repeat what the second allows.
  std::array<size_t, 3> bounds{0, size, size};
  for (size_t k = 0; k < at.size(); ++k) {
    auto p = position(at[k], size);
    if (!p) return std::unexpected(p.error());
    bounds[k] = *p;
    if (k > 0 && bounds[k - 1] > bounds[k]) {
      return failure("invalid slice index: " + std::to_string(bounds[k - 1]) + " > " +
                     std::to_string(bounds[k]));
    }
  }
  if (v.kind() == Value::Kind::String) return v.subText(bounds[0], bounds[1]);
  return v.subList(bounds[0], bounds[1]);
}

// printf ---------------------------------------------------------------------------------

struct Spec {
  bool minus = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  bool sharp = false;
  int width = -1;
  int precision = -1;
  char verb = 0;
};

size_t runeCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(utf8::decode(s).length);
    ++n;
  }
  return n;
}

// Pads body to the width; zeros go after a sign, and only where numbers allow them.
void appendPadded(const Spec& spec, std::string_view body, bool numeric, std::string& out) {
  size_t shown = runeCount(body);
  size_t width = spec.width < 0 ? 0 : static_cast<size_t>(spec.width);
  if (shown >= width) {
    out += body;
    return;
  }
  size_t pad = width - shown;
  if (spec.minus) {
    out += body;
    out.append(pad, ' ');
  } else if (spec.zero) {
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

void appendSign(const Spec& spec, bool negative, std::string& out) {
  if (negative) {
    out += '-';
  } else if (spec.plus) {
    out += '+';
  } else if (spec.space) {
    out += ' ';
  }
}

void appendInteger(const Spec& spec, std::int64_t i, int base, bool upper, std::string& out) {
  auto magnitude = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  appendSign(spec, i < 0, out);
  if (spec.sharp && base == 16) out += upper ? "0X" : "0x";
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, magnitude, base);
  std::string_view digits(buf, r.ptr);
  if (spec.precision >= 0 && digits.size() < static_cast<size_t>(spec.precision)) {
    out.append(static_cast<size_t>(spec.precision) - digits.size(), '0');
  }
  for (char c : digits) out += upper && c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool appendFloat(const Spec& spec, double d, std::string& out) {
  std::chars_format format;
  switch (spec.verb) {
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
  if (spec.verb == 'v' || ((spec.verb == 'g' || spec.verb == 'G') && spec.precision < 0)) {
    std::string shown;
    appendPrinted(Value::floating(d), shown);
    if (shown[0] != '-' && shown[0] != '+') appendSign(spec, false, out);
    out += shown;
    return true;
  }
  if (std::isnan(d) || std::isinf(d)) {
    if (std::isinf(d)) {
      out += d < 0 ? '-' : '+';
    }
    out += std::isnan(d) ? "NaN" : "Inf";
    return true;
  }
  int precision = spec.precision >= 0 ? spec.precision : 6;
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, format, precision);
  if (r.ec != std::errc()) return false;
  std::string_view digits(buf, r.ptr);
  if (!digits.starts_with('-')) appendSign(spec, false, out);
  for (char c : digits) {
    out += (spec.verb == 'E' || spec.verb == 'G') && c == 'e' ? 'E' : c;
  }
  return true;
}

void appendHex(std::string_view bytes, bool upper, std::string& out) {
  const char* digits = upper ? kUpperHex : kLowerHex;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
}

// Writes v under spec into body; false when the verb does not fit the value's kind.
bool formatOne(const Spec& spec, const Value& v, std::string& body, bool& numeric) {
  numeric = false;
  switch (v.kind()) {
    case Value::Kind::Int:
      numeric = true;
      switch (spec.verb) {
        case 'v':
        case 'd':
          appendInteger(spec, v.asInt(), 10, false, body);
          return true;
        case 'x':
        case 'X':
          appendInteger(spec, v.asInt(), 16, spec.verb == 'X', body);
          return true;
        case 'o':
          appendInteger(spec, v.asInt(), 8, false, body);
          return true;
        case 'b':
          appendInteger(spec, v.asInt(), 2, false, body);
          return true;
        case 'c':
        case 'q': {
          numeric = false;
          std::int64_t i = v.asInt();
          bool valid = i >= 0 && i <= 0x10FFFF && !(i >= 0xD800 && i <= 0xDFFF);
          std::string rune;
          utf8::append(rune, valid ? static_cast<char32_t>(i) : 0xFFFD);
          if (spec.verb == 'c') {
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
      switch (spec.verb) {
        case 'v':
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
          return appendFloat(spec, v.asFloat(), body);
        default:
          return false;
      }
    case Value::Kind::String: {
      std::string_view text = v.text();
      switch (spec.verb) {
        case 'v':
        case 's':
          if (spec.precision >= 0) {
            // Precision counts characters, not bytes.
            size_t bytes = 0;
            for (int k = 0; k < spec.precision && bytes < text.size(); ++k) {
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
          appendHex(text, spec.verb == 'X', body);
          return true;
        default:
          return false;
      }
    }
    case Value::Kind::Bool:
      if (spec.verb != 'v' && spec.verb != 't') return false;
      body += v.asBool() ? "true" : "false";
      return true;
    case Value::Kind::List: {
      body += '[';
      bool first = true;
      for (const Value& element : v.asList()) {
        if (!first) body += ' ';
        first = false;
        std::string part;
        bool partNumeric = false;
        if (!formatOne(spec, element, part, partNumeric)) return false;
        appendPadded(spec, part, partNumeric, body);
      }
      body += ']';
      return true;
    }
    case Value::Kind::Nil:
      if (spec.verb != 'v') return false;
      body += "<nil>";
      return true;
    case Value::Kind::Map:
      if (spec.verb != 'v' && spec.verb != 's') return false;
      appendPrinted(v, body);
      return true;
  }
  return false;
}

void appendBadVerb(char verb, const Value& v, std::string& out) {
  out += "%!";
  out += verb;
  out += '(';
  if (v.kind() != Value::Kind::Nil) {
    out += typeName(v);
    out += '=';
  }
  appendPrinted(v, out);
  out += ')';
}

// Reads a decimal number at format[k...], if any; -1 otherwise.
int readNumber(std::string_view format, size_t& k) {
  int n = -1;
  while (k < format.size() && format[k] >= '0' && format[k] <= '9') {
    n = (n < 0 ? 0 : n) * 10 + (format[k] - '0');
    if (n > 10000) n = 10000;  // a width this big is a mistake; keeps the output bounded
    ++k;
  }
  return n;
}

}  // namespace

std::expected<std::string, std::string> formatPrintf(std::span<const Value> args) {
  if (args[0].kind() != Value::Kind::String) {
    return failure("format must be text, not " + std::string(typeName(args[0])));
  }
  std::string_view format = args[0].text();
  auto operands = args.subspan(1);
  size_t used = 0;
  std::string out;
  size_t k = 0;
  while (k < format.size()) {
    size_t percent = format.find('%', k);
    if (percent == std::string_view::npos) percent = format.size();
    out += format.substr(k, percent - k);
    k = percent;
    if (k == format.size()) break;
    ++k;
    Spec spec;
    for (bool flags = true; flags && k < format.size();) {
      switch (format[k]) {
        case '-':
          spec.minus = true;
          break;
        case '+':
          spec.plus = true;
          break;
        case ' ':
          spec.space = true;
          break;
        case '0':
          spec.zero = true;
          break;
        case '#':
          spec.sharp = true;
          break;
        default:
          flags = false;
          continue;
      }
      ++k;
    }
    spec.width = readNumber(format, k);
    if (k < format.size() && format[k] == '.') {
      ++k;
      spec.precision = std::max(readNumber(format, k), 0);
    }
    if (k == format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    spec.verb = format[k++];
    if (spec.verb == '%') {
      out += '%';
      continue;
    }
    if (used == operands.size()) {
      out += "%!";
      out += spec.verb;
      out += "(MISSING)";
      continue;
    }
    const Value& v = operands[used++];
    std::string body;
    bool numeric = false;
    if (!formatOne(spec, v, body, numeric)) {
      appendBadVerb(spec.verb, v, out);
      continue;
    }
    if (v.kind() == Value::Kind::List) {
      out += body;  // each element is padded on its own
    } else {
      appendPadded(spec, body, numeric, out);
    }
  }
  if (used < operands.size()) {
    out += "%!(EXTRA ";
    for (size_t e = used; e < operands.size(); ++e) {
      if (e > used) out += ", ";
      if (operands[e].kind() != Value::Kind::Nil) {
        out += typeName(operands[e]);
        out += '=';
      }
      appendPrinted(operands[e], out);
    }
    out += ')';
  }
  return out;
}

void appendJsEscaped(std::string_view text, std::string& out) {
  auto unicode = [&](char32_t c) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kUpperHex[(c >> shift) & 0xF];
  };
  size_t k = 0;
  while (k < text.size()) {
    auto c = static_cast<unsigned char>(text[k]);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '<':
      case '>':
      case '&':
      case '=':
      case '`':
        unicode(c);
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          unicode(c);
        } else if (c == 0xE2 && text.substr(k, 2) == "\xE2\x80" && k + 2 < text.size() &&
                   (text[k + 2] == '\xA8' || text[k + 2] == '\xA9')) {
          // Line and paragraph separators end a string literal in older engines.
          unicode(text[k + 2] == '\xA8' ? 0x2028 : 0x2029);
          k += 2;
        } else {
          out += static_cast<char>(c);
        }
        break;
    }
    ++k;
  }
}

void appendQueryEscaped(std::string_view text, std::string& out) {
  for (char c : text) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kUpperHex[b >> 4];
      out += kUpperHex[b & 0xF];
    }
  }
}

const Func* findFunc(std::string_view name) {
  for (const Func& f : kFuncs) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string checkArity(const Func& f, int count) {
  if (count >= f.minArgs && (f.maxArgs < 0 || count <= f.maxArgs)) return {};
  std::string want = f.maxArgs < 0 ? "at least " + std::to_string(f.minArgs)
                     : f.maxArgs == f.minArgs
                         ? std::to_string(f.minArgs)
                         : std::to_string(f.minArgs) + " to " + std::to_string(f.maxArgs);
  return "wrong number of args for " + std::string(f.name) + ": want " + want + " got " +
         std::to_string(count);
}

std::expected<Value, std::string> callFunc(const Func& f, std::span<const Value> args) {
  switch (f.id) {
    case FuncId::Not:
      return Value::boolean(!isTrue(args[0]));
    case FuncId::Eq:
    case FuncId::Ne: {
      bool any = false;
      for (const Value& other : args.subspan(1)) {
        auto same = equal(args[0], other);
        if (!same) return std::unexpected(same.error());
        any = any || *same;
      }
      return Value::boolean(f.id == FuncId::Eq ? any : !any);
    }
    case FuncId::Lt:
    case FuncId::Le:
    case FuncId::Gt:
    case FuncId::Ge: {
      auto o = order(args[0], args[1]);
      if (!o) return std::unexpected(o.error());
      bool result = f.id == FuncId::Lt   ? *o < 0
                    : f.id == FuncId::Le ? *o <= 0
                    : f.id == FuncId::Gt ? *o > 0
                                         : *o >= 0;
      return Value::boolean(result);
    }
    case FuncId::Len:
      switch (args[0].kind()) {
        case Value::Kind::String:
          return Value::integer(static_cast<std::int64_t>(args[0].text().size()));
        case Value::Kind::Map:
          return Value::integer(static_cast<std::int64_t>(args[0].asMap().size()));
        case Value::Kind::List:
          return Value::integer(static_cast<std::int64_t>(args[0].asList().size()));
        default:
          return failure("len of type " + std::string(typeName(args[0])));
      }
    case FuncId::Index:
      return index(args);
    case FuncId::Slice:
      return slice(args);
    case FuncId::List: {
      Value l = Value::list(std::vector<Value>(args.begin(), args.end()));
      if (l.listDepth() > kMaxListDepth) return failure("lists nested too deeply");
      return l;
    }
    case FuncId::Html:
      return escapedText(args, Escaped::Html, appendHtmlEscaped);
    case FuncId::Js:
      return escapedText(args, Escaped::Js, appendJsEscaped);
    case FuncId::UrlQuery:
      return escapedText(args, Escaped::UrlQuery, appendQueryEscaped);
    case FuncId::Print:
      return Value::owned(sprint(args));
    case FuncId::Printf: {
      auto text = formatPrintf(args);
      if (!text) return std::unexpected(text.error());
      return Value::owned(std::move(*text));
    }
    case FuncId::Println:
      return Value::owned(sprintln(args));
    case FuncId::And:
    case FuncId::Or:
      break;
  }
  return failure(std::string(f.name) + " is evaluated by the executor");
}

}  // namespace html::detail
