#include "html/funcs.h"

#include <array>

#include "html/escape.h"

namespace html::detail {

namespace {

constexpr std::array<Func, 8> kFuncs{{
    {"not", FuncId::Not, 1, 1, false},
    {"and", FuncId::And, 1, -1, true},
    {"or", FuncId::Or, 1, -1, true},
    {"eq", FuncId::Eq, 2, -1, false},
    {"ne", FuncId::Ne, 2, 2, false},
    {"len", FuncId::Len, 1, 1, false},
    {"html", FuncId::Html, 0, -1, false},
    {"print", FuncId::Print, 0, -1, false},
}};

// Operands are separated by a space when neither side is text, as Go's fmt.Sprint does.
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

std::expected<bool, std::string> equal(const Value& a, const Value& b) {
  if (a.kind() == Value::Kind::Nil || b.kind() == Value::Kind::Nil) {
    return a.kind() == b.kind();
  }
  if (a.kind() != b.kind())
    return std::unexpected(std::string("incompatible types for comparison"));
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
      return std::unexpected("non-comparable type " + std::string(typeName(a)));
  }
}

}  // namespace

const Func* findFunc(std::string_view name) {
  for (const Func& f : kFuncs) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string checkArity(const Func& f, int count) {
  if (count >= f.minArgs && (f.maxArgs < 0 || count <= f.maxArgs)) return {};
  std::string want =
      f.maxArgs < 0 ? "at least " + std::to_string(f.minArgs) : std::to_string(f.minArgs);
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
    case FuncId::Len:
      switch (args[0].kind()) {
        case Value::Kind::String:
          return Value::integer(static_cast<std::int64_t>(args[0].text().size()));
        case Value::Kind::Map:
          return Value::integer(static_cast<std::int64_t>(args[0].asMap().size()));
        case Value::Kind::List:
          return Value::integer(static_cast<std::int64_t>(args[0].asList().size()));
        default:
          return std::unexpected("len of type " + std::string(typeName(args[0])));
      }
    case FuncId::Html: {
      std::string escaped;
      if (args.size() == 1 && args[0].kind() == Value::Kind::String) {
        appendHtmlEscaped(args[0].text(), escaped);
      } else {
        appendHtmlEscaped(sprint(args), escaped);
      }
      return Value::safeHtml(std::move(escaped));
    }
    case FuncId::Print:
      return Value::owned(sprint(args));
    case FuncId::And:
    case FuncId::Or:
      break;
  }
  return std::unexpected(std::string(f.name) + " is evaluated by the executor");
}

}  // namespace html::detail
