// The session middleware: gives every routed and unmatched request its session accessor for
// one named cookie. The accessor reads nothing until a handler uses it.
#pragma once

#include <string>

#include "http/router.h"

namespace session {

// The per-request slot the middleware attaches (held in Context::session).
struct Slot {
  std::string_view name;  // the cookie's name; points at the middleware's own copy
};

http::Middleware sessionMiddleware(std::string name);

}  // namespace session
