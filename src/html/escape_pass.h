// The load-time pass that gives every output action of a set its escaper.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "html/ast.h"

namespace html::detail {

// Templates whose analysis from HTML text failed although no page needs them there: the error
// is reported when one is rendered by that name.
using DeferredErrors = std::map<std::string, std::string, std::less<>>;

// Follows the markup of every template from HTML text, stores chooseEscaper's answer in each
// action that writes output and drops HTML comments from the text. A template called where
// its caller's markup is not HTML text is escaped for that context in a copy of its own
// (kept in derived), which the call then runs, and the caller goes on from where the copy
// ends. Fails with a text naming file and line where a page (a template named in pages) or
// anything it calls leaves no value a safe place, or where branches end in different
// contexts.
std::expected<void, std::string> assignEscapers(TemplateMap& templates,
                                                const std::set<std::string, std::less<>>& pages,
                                                std::vector<std::unique_ptr<Template>>& derived,
                                                DeferredErrors& deferred);

}  // namespace html::detail
