// The Location of a redirect to a local path, for the router's trailing-slash redirects and the
// static files' directory redirects alike.
#pragma once

#include <string>
#include <string_view>

namespace http {

// path (decoded) percent-encoded except for the characters a path may hold as they are, then
// "?" and query when there is one. The query is already escaped as sent: only the bytes that
// cannot stand in a header (controls, space, DEL and 0x80–0xFF) are percent-encoded.
std::string redirectLocation(std::string_view path, std::string_view query);

}  // namespace http
