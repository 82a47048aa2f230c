/*
 * Looks up the functions a pipeline can call, checks their argument counts and runs them on
 * evaluated arguments. findFunc() hands out entries of one constant table; the executor tests the
 * count with checkArity() and then enters callFunc(), which switches on the entry's id. That order
 * matters, because callFunc() and its helpers read args[0] and args[1] without looking at the
 * size. Failures come back as texts that say only what went wrong; the executor adds file and
 * line. No state is kept between calls.
 */
#include "html/funcs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <compare>
#include <vector>

#include "html/escape.h"
#include "html/language_funcs.h"
#include "html/literal.h"
#include "html/printf.h"
#include "text/ascii.h"
#include "text/percent.h"

namespace html::detail {

namespace {

// Columns are name, id, least and greatest argument count, and lazy. The least count is what keeps
// args[0] in range in callFunc(), so it must not drop below what the function reads. The array
// size has to follow the rows: one row too many does not compile, while one too few leaves an
// entry with an empty name.
constexpr std::array<Func, 26> kFuncs{{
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
    {"call", FuncId::Call, 1, -1, false},
    {"t", FuncId::T, 1, -1, false},
    {"lang", FuncId::Lang, 0, 0, false},
    {"languages", FuncId::Languages, 0, 0, false},
    {"languagename", FuncId::LanguageName, 1, 1, false},
    {"messages", FuncId::Messages, 1, -1, false},
    {"pagepath", FuncId::PagePath, 0, 0, false},
}};

// Deep enough for any page, shallow enough for the recursion of printing and freeing.
constexpr int kMaxListDepth = 100;

using Result = std::expected<Value, std::string>;

// Converts to an std::expected of whatever value type, so helpers with different results can share
// it.
std::unexpected<std::string> failure(std::string what) {
  return std::unexpected(std::move(what));
}

// A space goes between two operands only when neither is a string; strings are joined as
// they are.
std::string sprint(std::span<const Value> args) {
  std::string out;
  for (size_t k = 0; k < args.size(); ++k) {
    // For example, 1 2 "a" 3 prints as "1 2a3": only the first pair has no string in it.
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
    // Unlike sprint(), strings are separated too: "a" "b" gives "a b" and the newline. Without
    // operands only the newline is written.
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
  // The mark tells the executor which escaping the text already has; it honours the mark only when
  // the action ends in the matching call, and otherwise treats the text as unescaped.
  return Value::owned(std::move(out), mark);
}

// js writes a nil operand, a missing field among them, as this text.
constexpr std::string_view kNoValue = "<no value>";

Value jsEscaped(std::span<const Value> args) {
  auto isNil = [](const Value& v) { return v.kind() == Value::Kind::Nil; };
  if (std::none_of(args.begin(), args.end(), isNil)) {
    return escapedText(args, Escaped::Js, appendJsFuncEscaped);
  }
  // The operands are const, so the replacement is done in a copy, made only when a nil is present.
  // A replaced nil is a string for sprint(), so no space is put beside it.
  std::vector<Value> shown(args.begin(), args.end());
  for (Value& v : shown) {
    if (isNil(v)) v = Value::borrowed(kNoValue);
  }
  return escapedText(shown, Escaped::Js, appendJsFuncEscaped);
}

std::expected<bool, std::string> equal(const Value& a, const Value& b) {
  // Nil may be compared with a value of another kind and is then simply unequal; other mixed
  // kinds, an integer with a float among them, are an error.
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
  // The kinds are tested one by one before they are compared with each other, so a bool against an
  // integer is reported as an invalid type, not as incompatible types.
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

// Accepts limit itself, because a slice may end there; index() has to refuse that value on its
// own. For a size of 3, 0 to 3 pass here, and -1 and 4 fail. The sign is tested before the cast,
// which would turn a negative number into a huge one.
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

// Applies the indexes from left to right, each to the result of the one before: with m "a" 0 it
// takes entry "a" of m and then its element 0. With no index the value itself is returned.
Result index(std::span<const Value> args) {
  Value v = args[0];
  for (const Value& at : args.subspan(1)) {
    switch (v.kind()) {
      case Value::Kind::Map: {
        if (at.kind() != Value::Kind::String) {
          return failure("cannot index map with type " + std::string(typeName(at)));
        }
        auto it = v.asMap().find(std::string(at.text()));
        // A missing key is not an error but gives nil; a further index on that nil then fails.
        v = it == v.asMap().end() ? Value() : Value::borrowed(it->second);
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
        // A text yields the byte as a number from 0 to 255. Without the cast to unsigned char,
        // bytes from 0x80 on would come out negative where char is signed.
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
  // Bounds not given keep their defaults, so one index k means from k to the end. Each given bound
  // must lie within the size and not be below the one before: for five elements, 2 1 fails with "2
  // > 1". The third bound is checked in the same way but does not change the result.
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

}  // namespace

void appendJsFuncEscaped(std::string_view text, std::string& out) {
  appendJsEscaped(text, JsIn::JsFunc, out);
}

void appendQueryEscaped(std::string_view text, std::string& out) {
  // Works byte by byte, so a multi-byte character becomes several escapes. For example, "a b&c"
  // becomes "a+b%26c".
  for (char c : text) {
    bool unreserved = ascii::isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      percent::appendEncoded(out, static_cast<unsigned char>(c));
    }
  }
}

// The pointer refers to the constant table, so it stays valid for the whole run and can be kept in
// parsed commands. Names are matched exactly, case included.
const Func* findFunc(std::string_view name) {
  for (const Func& f : kFuncs) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The count must include a piped value, which the executor adds before asking. For slice, whose
// range is 1 to 4, a count of 5 gives "want 1 to 4 got 5".
std::string checkArity(const Func& f, int count) {
  if (count >= f.minArgs && (f.maxArgs < 0 || count <= f.maxArgs)) return {};
  std::string want = f.maxArgs < 0 ? "at least " + std::to_string(f.minArgs)
                     : f.maxArgs == f.minArgs
                         ? std::to_string(f.minArgs)
                         : std::to_string(f.minArgs) + " to " + std::to_string(f.maxArgs);
  return "wrong number of args for " + std::string(f.name) + ": want " + want + " got " +
         std::to_string(count);
}

std::expected<Value, std::string> callFunc(const Func& f, std::span<const Value> args,
                                           const Reader& reader) {
  switch (f.id) {
    case FuncId::Not:
      return Value::boolean(!isTrue(args[0]));
    case FuncId::Eq:
    case FuncId::Ne: {
      bool any = false;
      // eq is true when the first operand equals at least one of the others. The loop does not
      // stop at a match, so eq 1 1 "x" still fails on the string.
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
      // When a float operand is NaN the order is unordered, and all four of these tests are false.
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
        case Value::Kind::Nil:
          return failure("len of untyped nil");
        default:
          return failure("len of type " + std::string(typeName(args[0])));
      }
    case FuncId::Index:
      return index(args);
    case FuncId::Slice:
      return slice(args);
    case FuncId::List: {
      // The depth is measured on the finished list, so one that wraps a list already at the limit
      // is built and then refused.
      Value l = Value::list(std::vector<Value>(args.begin(), args.end()));
      if (l.listDepth() > kMaxListDepth) return failure("lists nested too deeply");
      return l;
    }
    case FuncId::Html:
      return escapedText(args, Escaped::Html, appendHtmlEscaped);
    case FuncId::Js:
      return jsEscaped(args);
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
    case FuncId::Call:
      // No page value is a function.
      if (args[0].kind() == Value::Kind::Nil) return failure("call of nil");
      return failure("non-function of type " + std::string(typeName(args[0])));
    case FuncId::T:
    case FuncId::Lang:
    case FuncId::Languages:
    case FuncId::LanguageName:
    case FuncId::Messages:
    case FuncId::PagePath:
      return callLanguageFunc(f.id, args, reader);
    case FuncId::And:
    case FuncId::Or:
      break;
  }
  // Only and / or get here. The executor runs them itself as lazy functions, so this is reached
  // only by a caller that skipped that test.
  return failure(std::string(f.name) + " is evaluated by the executor");
}

}  // namespace html::detail
