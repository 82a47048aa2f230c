// The load-time pass that gives every output action of a set its escaper.
#pragma once

#include "html/ast.h"

namespace html::detail {

// Walks every template and stores chooseEscaper's answer in each action that writes output.
void assignEscapers(TemplateMap& templates);

}  // namespace html::detail
