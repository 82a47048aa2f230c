// The functions a pipeline can call, looked up by name at load time.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "html/value.h"

namespace html::detail {

enum class FuncId : std::uint8_t { Not, And, Or, Eq, Ne, Len, Html, Print };

struct Func {
  std::string_view name;
  FuncId id;
  int minArgs;
  int maxArgs;  // -1: any number
  // and / or evaluate their arguments one by one and stop early; the executor runs them.
  bool lazy;
};

// nullptr when no function has that name.
const Func* findFunc(std::string_view name);

// "wrong number of args for not: want 1 got 2", or empty when count fits.
std::string checkArity(const Func& f, int count);

// Calls a function that is not lazy with its evaluated arguments.
std::expected<Value, std::string> callFunc(const Func& f, std::span<const Value> args);

}  // namespace html::detail
