// The values a template works on: what fields, literals and functions produce.
//
// Text is either borrowed (a view into the page's map or into the parsed template, both of
// which outlive a render) or owned (computed by a function). Borrowing is what keeps a field
// lookup from copying the page's strings.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "html/template_set.h"

namespace html::detail {

// What a text has already been escaped for, by the html, js or urlquery function. The
// escaping layer reads it so that such a result is not escaped a second time for the same
// context.
enum class Escaped : std::uint8_t { None, Html, Js, UrlQuery };

// Computed text, shared so that copying the value (into a variable, as a new dot) is cheap.
struct OwnedText {
  std::shared_ptr<const std::string> text;
  Escaped escaped;
};

class Value;

// depth: 1 for a list of no lists, else one more than its deepest element list. Printing and
// freeing recurse that deep, so list creation bounds it.
struct ListData {
  std::vector<Value> items;
  int depth;
};

// A map borrowed from the page's values or a catalog, or, when owner is set, computed and
// shared.
struct MapRef {
  const Values* map;
  std::shared_ptr<const Values> owner;
};

// A window [begin, end) on shared elements, so that slicing a list copies nothing.
struct ListRef {
  std::shared_ptr<const ListData> data;
  std::uint32_t begin;
  std::uint32_t end;
};

class Value {
 public:
  enum class Kind : std::uint8_t { Nil, Bool, Int, Float, String, Map, List };

  Value() = default;
  static Value boolean(bool b) { return Value(Storage(std::in_place_index<1>, b)); }
  static Value integer(std::int64_t i) { return Value(Storage(std::in_place_index<2>, i)); }
  static Value floating(double d) { return Value(Storage(std::in_place_index<3>, d)); }
  static Value borrowed(std::string_view s) { return Value(Storage(std::in_place_index<4>, s)); }
  static Value owned(std::string s, Escaped escaped = Escaped::None) {
    return Value(Storage(std::in_place_index<5>,
                         OwnedText{std::make_shared<const std::string>(std::move(s)), escaped}));
  }
  static Value safeHtml(std::string s) { return owned(std::move(s), Escaped::Html); }
  static Value map(const Values* m) {
    return Value(Storage(std::in_place_index<6>, MapRef{m, nullptr}));
  }
  static Value ownedMap(Values m) {
    auto owner = std::make_shared<const Values>(std::move(m));
    return Value(Storage(std::in_place_index<6>, MapRef{owner.get(), owner}));
  }
  static Value list(std::vector<Value> items);

  Kind kind() const;
  // None for anything but text produced by html, js or urlquery.
  Escaped escaped() const { return v_.index() == 5 ? std::get<5>(v_).escaped : Escaped::None; }
  bool isSafeHtml() const { return escaped() == Escaped::Html; }

  // Only for the matching kind.
  bool asBool() const { return std::get<1>(v_); }
  std::int64_t asInt() const { return std::get<2>(v_); }
  double asFloat() const { return std::get<3>(v_); }
  std::string_view text() const;
  const Values& asMap() const { return *std::get<6>(v_).map; }
  std::span<const Value> asList() const;
  int listDepth() const { return std::get<7>(v_).data->depth; }
  // Elements [begin, end) of a list, sharing its storage; end <= asList().size().
  Value subList(size_t begin, size_t end) const;
  // Bytes [begin, end) of a text: a view for borrowed text, a copy (without the escaped mark)
  // for computed text. end <= text().size().
  Value subText(size_t begin, size_t end) const;

 private:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string_view,
                               OwnedText, MapRef, ListRef>;
  explicit Value(Storage v) : v_(std::move(v)) {}
  Storage v_;
};

// The name of a value's type, as error texts show it.
std::string_view typeName(const Value& v);

// False for nil, false, zero, empty text, the empty map and the empty list.
bool isTrue(const Value& v);

// Appends v the way print shows it: nil as <nil>, a map as map[key:value ...] in key order,
// a list as [a b c].
void appendPrinted(const Value& v, std::string& out);

// The field of a map (nil when the key is missing) or of nil (nil); an error for anything
// else.
std::expected<Value, std::string> fieldOf(const Value& v, const std::string& name);

}  // namespace html::detail
