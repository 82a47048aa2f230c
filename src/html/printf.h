// The printf function's formatting engine.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "html/value.h"

namespace html::detail {

// printf's formatting. A verb without an operand writes %!d(MISSING), an operand the verb
// cannot show %!d(string=x), operands left over %!(EXTRA int=1, string=x), a lone % at the
// end %!(NOVERB): the page shows the mistake instead of failing. Only a format that is not
// text is an error.
std::expected<std::string, std::string> formatPrintf(std::span<const Value> args);

}  // namespace html::detail
