// Renders a parsed template.
#pragma once

#include <expected>
#include <string>

#include "html/ast.h"
#include "html/value.h"

namespace html::detail {

// Appends the rendering of t with dot as its data. Reads nothing shared but the template,
// so any number of renders may run at once. On failure what was written stays in out.
std::expected<void, std::string> execute(const Template& t, const Value& dot, std::string& out);

}  // namespace html::detail
