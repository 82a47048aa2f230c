// The access log (Config.accesslog): one console line per request answered.
//
// Safe for concurrent use (each line is one write).
#pragma once

#include <string_view>

#include "http/request.h"
#include "http/response.h"

namespace http {

// "[INFO] Request at <t>: GET /signup 200 12034 B 3.1 ms from 192.0.2.1": the method, the path
// as it came (without the query, bytes outside printable ASCII as %XX), the status, the body's
// bytes, the time to answer and the peer's address.
void logRequest(const Request& request, const Response& response, double seconds,
                std::string_view peer);

}  // namespace http
