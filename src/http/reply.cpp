#include "http/reply.h"

#include "metrics/metrics.h"

#include <string>

#include "text/ascii.h"
#include "text/utf8.h"

namespace http {

void beginReply(Context& ctx, int status, std::string_view contentType) {
  Response& response = ctx.response;
  response.setStatus(status);
  if (!response.header("Content-Type")) response.setHeader("Content-Type", contentType);
}

void serverBusy(Response& response) {
  metrics::service().busy.add();
  response.reset();
  response.setStatus(503);
  response.setHeader("Content-Type", kTextType);
  response.setHeader("Retry-After", std::to_string(kBusyRetryAfterSeconds));
  response.write("Server busy");
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      utf8::Rune rune = utf8::decode(text.substr(i));
      if (!rune.valid) {
        out += "\\ufffd";
      } else if (rune.value == 0x2028 || rune.value == 0x2029) {
        // They end lines in older JavaScript.
        out += rune.value == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(text.substr(i, rune.length));
      }
      i += rune.length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Control characters, and <, > and & so the text is safe inside HTML too.
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          ascii::appendHexByte(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void textReply(Context& ctx, int status, std::string_view text) {
  beginReply(ctx, status, kTextType);
  ctx.response.write(text);
}

void jsonReply(Context& ctx, int status,
               std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  std::string body = "{";
  for (const auto& [name, value] : members) {
    if (body.size() > 1) body += ',';
    appendJsonString(body, name);
    body += ':';
    appendJsonString(body, value);
  }
  body += '}';
  beginReply(ctx, status, kJsonType);
  ctx.response.write(body);
}

void invalidJsonReply(Context& ctx) {
  jsonReply(ctx, 400, {{"error", "Invalid JSON"}});
}

}  // namespace http
