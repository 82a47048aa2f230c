// The functions a pipeline can call, looked up by name at load time.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "html/value.h"

namespace html::detail {

enum class FuncId : std::uint8_t {
  Not,
  And,
  Or,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Len,
  Index,
  Slice,
  List,
  Html,
  Js,
  UrlQuery,
  Print,
  Printf,
  Println,
  Call,
  // The reader's language (html::Reader).
  T,
  Lang,
  Languages,
  LanguageName,
  Messages,
  PagePath,
};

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

// Calls a function that is not lazy with its evaluated arguments, for reader, whose
// languages and language are set.
std::expected<Value, std::string> callFunc(const Func& f, std::span<const Value> args,
                                           const Reader& reader);

// For a JavaScript string quoted with ' " or `: backslash and quotes as \\ \' \", the
// characters < > & = ` and control characters as \uXXXX, as are U+2028 and U+2029.
void appendJsFuncEscaped(std::string_view text, std::string& out);

// For a URL query component: letters, digits and - _ . ~ kept, space as +, every other
// byte as %XX.
void appendQueryEscaped(std::string_view text, std::string& out);

}  // namespace html::detail
