// The functions that read the reader of a rendering: its language's texts, the languages
// offered, and the page's path.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "html/funcs.h"
#include "html/value.h"

namespace html::detail {

// t, lang, languages, languagename, messages and pagepath, for reader, whose languages and
// language are set. Their arity is checked before.
std::expected<Value, std::string> callLanguageFunc(FuncId id, std::span<const Value> args,
                                                   const Reader& reader);

}  // namespace html::detail
