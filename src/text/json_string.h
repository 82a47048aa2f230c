// JSON string literals for replies and log lines.
//
// Pure functions; safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

namespace jsontext {

// Writes text as a JSON string literal (quotes included), escaping as browsers' JSON readers
// and HTML embedding both tolerate; invalid UTF-8 becomes U+FFFD.
void appendString(std::string& out, std::string_view text);

}  // namespace jsontext
