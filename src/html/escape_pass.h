// The load-time pass that gives every output action of a set its escaper.
#pragma once

#include <expected>
#include <string>

#include "html/ast.h"

namespace html::detail {

// Follows the markup of every template from HTML text, stores chooseEscaper's answer in each
// action that writes output and drops HTML comments from the text. Fails with a text naming
// file and line where no value could be escaped, where branches end in different contexts,
// and where a template is called anywhere but in HTML text or does not end there.
std::expected<void, std::string> assignEscapers(TemplateMap& templates);

}  // namespace html::detail
