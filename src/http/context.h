// What a middleware or handler gets for one request: the request, its reply, and the
// per-request slots that middlewares fill. Belongs to one request; not shared.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "http/request.h"
#include "http/response.h"

namespace http {

struct Context {
  Context(const Request& request, Response& response) : request(request), response(response) {}

  const Request& request;
  Response& response;
  // The session middleware's per-request accessor; the session layer owns what is inside.
  std::any session;
  // Failures recorded on the request and reported nowhere (a page that failed to render).
  std::vector<std::string> errors;
  // Set when a reply asks that the rest of the chain does not run.
  bool aborted = false;
};

}  // namespace http
