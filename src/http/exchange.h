// One connection's exchange without a socket: the bytes a client sent, answered as the
// server answers them.
//
// Used where a socket is in the way (fuzzing the whole request path, unit tests). It shares
// every decision with the server (parser limits, refusals, the request, the reply's bytes);
// only the reading and writing are done in memory. Safe for concurrent use with one router.
#pragma once

#include <string>
#include <string_view>

#include "http/router.h"
#include "http/server.h"

namespace http {

// Answers received as if a client had sent all of it on one connection and then stopped
// sending: every reply in order, as the server would write them, up to the reply after which
// the server closes the connection. An incomplete last request gets no reply, and whatever
// fails on the way (a handler, the parser, an allocation) ends the exchange without a further
// reply (failure, when given, receives its text).
std::string serveBytes(std::string_view received, const Router& router,
                       const ServerLimits& limits = {}, std::string* failure = nullptr);

}  // namespace http
