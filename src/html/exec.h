// Renders a parsed template.
#pragma once

#include <expected>
#include <string>

#include "html/ast.h"
#include "html/value.h"

namespace html::detail {

// Appends the rendering of t with dot as its data, for reader (its languages and language
// set). translated: the index of the reader's language in the languages the templates were
// translated for, whose texts the actions then write as they hold them; -1 when they were
// translated for others or none. Reads nothing shared but the template and the reader's
// catalogs, so any number of renders may run at once. On failure what was written stays in
// out.
std::expected<void, std::string> execute(const Template& t, const Value& dot, std::string& out,
                                         const Reader& reader, int translated);

}  // namespace html::detail
