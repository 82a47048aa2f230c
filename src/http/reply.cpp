/*
 * Builds short replies on a Response. The text and JSON replies go through beginReply before they
 * write, so a Content-Type set earlier stays while the status is replaced. serverBusy takes the
 * bare Response, since it also answers requests whose handler never ran.
 */
#include "http/reply.h"

#include "metrics/metrics.h"

#include <string>

#include "text/json_string.h"

namespace http {

void beginReply(Context& ctx, int status, std::string_view contentType) {
  Response& response = ctx.response;
  response.setStatus(status);
  if (!response.header("Content-Type")) response.setHeader("Content-Type", contentType);
}

void serverBusy(Response& response) {
  metrics::service().busy.add();
  // Drops headers and body already begun, so none of them mix with the 503.
  response.reset();
  response.setStatus(503);
  response.setHeader("Content-Type", kTextType);
  response.setHeader("Retry-After", std::to_string(kBusyRetryAfterSeconds));
  response.write("Server busy");
}

void textReply(Context& ctx, int status, std::string_view text) {
  beginReply(ctx, status, kTextType);
  ctx.response.write(text);
}

void jsonReply(Context& ctx, int status,
               std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::string body = "{";
  for (const auto& [name, value] : members) {
    // Only the opening brace means no member yet; two members give {"a":"1","b":"2"}.
    if (body.size() > 1) body += ',';
    jsontext::appendString(body, name);
    body += ':';
    jsontext::appendString(body, value);
  }
  body += '}';
  beginReply(ctx, status, kJsonType);
  ctx.response.write(body);
}

void seeOther(Context& ctx, std::string_view location) {
  ctx.response.setStatus(303);
  ctx.response.setHeader("Location", location);
  ctx.response.commit();
}

void invalidJsonReply(Context& ctx) {
  jsonReply(ctx, 400, {{"error", "Invalid JSON"}});
}

}  // namespace http
