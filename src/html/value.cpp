/*
 * Implements the tagged value that templates compute with. A value's variant index decides its
 * kind, and the printing, truth and field functions branch on that kind before they use the
 * matching accessor. Copies and slices of lists share one immutable element store, while text is
 * either a view or a shared string.
 */
#include "html/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace html::detail {

namespace {

// The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the buffer always
// suffices.
void appendInt(std::int64_t i, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

// Shortest digits that read back as the same double; plain notation for exponents from -4
// to 5, scientific beyond (1e+06), so 1000000.0 prints as 1e+06 and 0.0001 as 0.0001.
void appendFloat(double d, std::string& out) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, sci.ptr);
  int exponent = 0;
  auto e = s.find('e');
  // from_chars accepts a minus sign but no plus, so a plus is skipped: 1234.5 is first written as
  // 1.2345e+03, the parse starts at 03 and gives 3, and the fixed form 1234.5 is used.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exponent);
  if (exponent < -4 || exponent >= 6) {
    out += s;
    return;
  }
  // This overwrites the buffer that s views, so s must not be read from here on.
  auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, fixed.ptr);
}

}  // namespace

// The numbers are positions in Storage; reordering its alternatives means changing this switch and
// each std::get. Positions 4 and 5, borrowed and owned text, both fall to the default as String.
Value::Kind Value::kind() const {
  switch (v_.index()) {
    case 0:
      return Kind::Nil;
    case 1:
      return Kind::Bool;
    case 2:
      return Kind::Int;
    case 3:
      return Kind::Float;
    case 6:
      return Kind::Map;
    case 7:
      return Kind::List;
    default:
      return Kind::String;
  }
}

// Depth is computed once from the depths the elements already store: [3] has 1, [2 [3]] has 2 and
// [1 [2 [3]]] has 3.
Value Value::list(std::vector<Value> items) {
  int depth = 1;
  for (const Value& item : items) {
    if (item.kind() == Kind::List) depth = std::max(depth, item.listDepth() + 1);
  }
  // The size must be taken before items is moved from.
  auto end = static_cast<std::uint32_t>(items.size());
  auto data = std::make_shared<const ListData>(ListData{std::move(items), depth});
  return Value(Storage(std::in_place_index<7>, ListRef{std::move(data), 0, end}));
}

std::span<const Value> Value::asList() const {
  const ListRef& l = std::get<7>(v_);
  return std::span<const Value>(l.data->items).subspan(l.begin, l.end - l.begin);
}

// Both bounds count from the current window, so end is computed before begin moves. On window [2,
// 6), subList(1, 3) sets end to 5 and then begin to 3. The slice keeps the depth of the full list,
// which may exceed its own.
Value Value::subList(size_t begin, size_t end) const {
  ListRef l = std::get<7>(v_);
  l.end = l.begin + static_cast<std::uint32_t>(end);
  l.begin += static_cast<std::uint32_t>(begin);
  return Value(Storage(std::in_place_index<7>, std::move(l)));
}

// For owned text the view lasts only while some value still shares the string.
std::string_view Value::text() const {
  switch (v_.index()) {
    case 4:
      return std::get<4>(v_);
    default:
      return *std::get<5>(v_).text;
  }
}

// A view into computed text could outlive its string, hence the copy. The mark is dropped because
// a cut can split an escape, such as &lt; into &l.
Value Value::subText(size_t begin, size_t end) const {
  std::string_view part = text().substr(begin, end - begin);
  if (v_.index() == 4) return borrowed(part);
  return owned(std::string(part));
}

std::string_view typeName(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Nil:
      return "nil";
    case Value::Kind::Bool:
      return "bool";
    case Value::Kind::Int:
      return "int";
    case Value::Kind::Float:
      return "float64";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Map:
      return "map";
    case Value::Kind::List:
      return "list";
  }
  return "?";
}

// Text counts by length alone, so "0" and "false" are true; NaN is true as well, since it differs
// from zero.
bool isTrue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Nil:
      return false;
    case Value::Kind::Bool:
      return v.asBool();
    case Value::Kind::Int:
      return v.asInt() != 0;
    case Value::Kind::Float:
      return v.asFloat() != 0;
    case Value::Kind::String:
      return !v.text().empty();
    case Value::Kind::Map:
      return !v.asMap().empty();
    case Value::Kind::List:
      return !v.asList().empty();
  }
  return false;
}

// Writes text raw, without quotes or escaping, and recurses into nested lists: a list of 1 and the
// list 2, 3 prints as [1 [2 3]].
void appendPrinted(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Nil:
      out += "<nil>";
      return;
    case Value::Kind::Bool:
      out += v.asBool() ? "true" : "false";
      return;
    case Value::Kind::Int:
      appendInt(v.asInt(), out);
      return;
    case Value::Kind::Float:
      appendFloat(v.asFloat(), out);
      return;
    case Value::Kind::String:
      out += v.text();
      return;
    case Value::Kind::Map: {
      out += "map[";
      bool first = true;
      for (const auto& [key, value] : v.asMap()) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        out += value;
      }
      out += ']';
      return;
    }
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& element : v.asList()) {
        if (!first) out += ' ';
        first = false;
        appendPrinted(element, out);
      }
      out += ']';
      return;
    }
  }
}

// Nil yields nil, so a chain of fields that starts at a missing key stays nil instead of failing.
// Fields of a map are text, so a further field on a present one is an error.
std::expected<Value, std::string> fieldOf(const Value& v, const std::string& name) {
  switch (v.kind()) {
    case Value::Kind::Nil:
      return Value();
    case Value::Kind::Map: {
      auto it = v.asMap().find(name);
      if (it == v.asMap().end()) return Value();
      return Value::borrowed(it->second);
    }
    default:
      return std::unexpected("can't evaluate field " + name + " in type " +
                             std::string(typeName(v)));
  }
}

}  // namespace html::detail
