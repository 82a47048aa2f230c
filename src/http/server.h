// The HTTP/1.1 server: plain TCP, no TLS and no connection time limits.
//
// N I/O threads run one event loop; every connection is one coroutine that reads a request,
// dispatches it through the router, writes the reply and loops for keep-alive. Routes marked
// to run on the worker pool leave the I/O threads while their handler runs.
#pragma once

#include <string>

#include "http/router.h"

namespace http {

struct ServerLimits {
  size_t headerBytes = size_t{64} * 1024;  // larger header blocks get 431
  size_t bodyBytes = size_t{1024} * 1024;  // larger bodies get 413, unread
};

// Listens on address ("host:port", an IPv6 host in brackets; an empty host means every local
// address, an empty port a port of the system's choice) and serves until listening or serving
// fails. Returns the failure's text. router must outlive the call.
std::string listenAndServe(const std::string& address, const Router& router,
                           ServerLimits limits = {});

}  // namespace http
