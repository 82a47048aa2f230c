// The replies every handler writes: text and JSON, and the start of a reply of any other type.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "http/context.h"

namespace http {

inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

// Status and a plain-text body, no line end added.
void textReply(Context& ctx, int status, std::string_view text);

// Status and a flat JSON object of text members, written compactly.
void jsonReply(Context& ctx, int status,
               std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// 503 "Server busy" with Retry-After, in place of whatever was begun: the service could not take
// the request on now (its queues are full, or it is out of descriptors) and did no work for it.
void serverBusy(Response& response);
inline constexpr int kBusyRetryAfterSeconds = 2;

// 303 See Other to location (a local path, its query escaped), with an empty body: what a form
// post that succeeded answers, so that reloading the page it leads to never sends the form
// again.
void seeOther(Context& ctx, std::string_view location);

// The reply for a body that does not decode into a JSON object.
void invalidJsonReply(Context& ctx);

// Sets the status, and contentType unless a Content-Type is set already; writes nothing, so
// the reply stays open for its body.
void beginReply(Context& ctx, int status, std::string_view contentType);

}  // namespace http
