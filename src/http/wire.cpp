/*
 * Turns the bytes of one HTTP/1.x request into a Request, and a Response into the head of its
 * reply, around Beast's parser. Parser and Progress belong to one request and go into each parse
 * call, so the header budget carries over from read to read. After the header block,
 * framingRefusal and expectsContinue can judge the message before its body is read; fillRequest
 * then empties the finished message. On the way out bodyForbidden steers both serializeHead and
 * sendsBody, so the stated length and the body sent agree.
 */
#include "http/wire.h"

#include <boost/beast/core.hpp>

#include <charconv>
#include <ctime>
#include <iterator>
#include <utility>

#include "http/http_date.h"

namespace http::wire {
namespace {

namespace beast = boost::beast;

}  // namespace

// RFC 9110's reason phrases (the older ones for 413 and 416, which clients show alike).
constexpr std::pair<int, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

// Scans the table and returns a view of a literal, so the result never dangles. An unlisted status
// such as 299 still gets a phrase.
std::string_view reasonPhrase(int status) {
  for (const auto& [code, phrase] : kReasonPhrases) {
    if (code == status) return phrase;
  }
  return "Unknown Status";
}

namespace {

// The Date header's value, formatted at most once a second per thread.
std::string_view httpDateNow() {
  // One copy per thread needs no lock. The returned view holds only until this thread formats a
  // later second, so callers must copy it at once.
  thread_local std::time_t cachedSecond = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    cached = formatHttpDate(now).value_or("");
    cachedSecond = now;
  }
  return cached;
}

bool bodyForbidden(int status) {
  return status == 304 || status == 204 || status < 200;
}

std::string_view toView(beast::string_view s) {
  return {s.data(), s.size()};
}

}  // namespace

// Call before the first parse: Beast otherwise applies its own default body limit. The header
// limit set here is lowered again by parse as bytes are taken.
void applyLimits(Parser& parser, const ServerLimits& limits) {
  parser.header_limit(static_cast<std::uint32_t>(limits.headerBytes));
  parser.body_limit(limits.bodyBytes);
}

size_t parse(Parser& parser, Progress& progress, std::string_view held, bool untilHeader,
             const ServerLimits& limits, boost::system::error_code& ec) {
  size_t taken = 0;
  ec = {};
  while (!(untilHeader ? parser.is_header_done() : parser.is_done())) {
    // Read before put, which may finish the header block: the bytes of that last piece must still
    // count as header.
    bool inHeader = !parser.is_header_done();
    if (inHeader) {
      // What remains of the budget for the whole block: with a limit of 8192 and 3000 bytes taken
      // earlier, this call may use 5192.
      size_t left =
          progress.headerTaken < limits.headerBytes ? limits.headerBytes - progress.headerTaken : 0;
      parser.header_limit(static_cast<std::uint32_t>(left));
    }
    std::string_view rest = held.substr(taken);
    size_t used = rest.empty() ? 0 : parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    taken += used;
    if (inHeader) progress.headerTaken += used;
    // need_more is no failure yet: put may have taken some whole fields, and the loop offers it
    // the rest until it takes nothing.
    if (ec && ec != beast::http::error::need_more) return taken;
    // No progress: more bytes are needed. If held is full and this call took nothing, the caller
    // can free no room for them, so waiting would never end; with taken above 0 it can drop those
    // bytes and read on.
    if (used == 0) {
      ec = held.size() >= unparsedLimit(limits) && taken == 0 ? beast::http::error::buffer_overflow
                                                              : beast::http::error::need_more;
      return taken;
    }
  }
  // The last put may have left need_more behind although the goal is reached.
  ec = {};
  return taken;
}

int framingRefusal(const Parser& parser) {
  const auto& message = parser.get();
  auto codings = message.equal_range(beast::http::field::transfer_encoding);
  if (codings.first != codings.second) {
    // HTTP/1.0 has no transfer codings: whatever the parser made of the body, its framing is
    // not to be trusted.
    if (message.version() < 11) return 400;
    if (std::next(codings.first) != codings.second) return 501;
    // The whole value must be the one word, in any case: "gzip, chunked" gets 501 even though the
    // parser sees chunked framing.
    if (!beast::iequals(trimOws(toView(codings.first->value())), "chunked") || !parser.chunked()) {
      return 501;
    }
  }
  size_t hosts = message.count(beast::http::field::host);
  if (hosts > 1 || (hosts == 0 && message.version() >= 11)) return 400;
  return 0;
}

bool expectsContinue(const Message& message) {
  auto it = message.find(beast::http::field::expect);
  return it != message.end() && beast::iequals(it->value(), "100-continue") &&
         message.version() >= 11;
}

int statusForReadError(const boost::system::error_code& ec) {
  if (ec == beast::http::error::header_limit || ec == beast::http::error::buffer_overflow) {
    return 431;
  }
  if (ec == beast::http::error::body_limit) return 413;
  if (ec == beast::http::error::end_of_stream || ec == beast::http::error::partial_message) {
    return 0;  // the client went away: nobody to answer
  }
  // Any other error of Beast's HTTP category is the parser's refusal of malformed input. The
  // limits and the end of stream share that category, so they must be tested first.
  if (ec.category() == beast::http::make_error_code(beast::http::error::bad_method).category()) {
    return 400;
  }
  return 0;  // a transport failure: nothing can be answered
}

bool fillRequest(Message& message, Request& request) {
  request.method.assign(toView(message.method_string()));
  request.target.assign(toView(message.target()));
  // A view into request.target, which must stay unchanged until the split is done.
  std::string_view target = request.target;
  // A request may name the absolute URL; only its path and query matter here.
  if (size_t scheme = target.find("://");
      !target.starts_with("/") && scheme != std::string_view::npos) {
    size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  if (target == "*") {
    request.path = "*";
    request.query.clear();
  } else {
    auto split = splitTarget(target);
    if (!split) return false;
    request.path = std::move(split->first);
    request.query = std::move(split->second);
  }
  request.headers.clear();
  for (const auto& field : message) {
    request.headers.emplace_back(toView(field.name_string()), toView(field.value()));
  }
  // Moved, not copied, so message has no usable body afterwards. A refused target returns earlier
  // and leaves the body in place.
  request.body = std::move(message.body());
  return true;
}

void errorResponse(int status, Response& response) {
  // Drops whatever a handler had already set, so none of it mixes with the error.
  response.reset();
  response.setStatus(status);
  response.setHeader("Content-Type", "text/plain; charset=utf-8");
  std::string body = std::to_string(status) + " " + std::string(reasonPhrase(status));
  response.write(body);
}

void serializeHead(const Response& response, bool keepAlive, bool http10, std::string& out) {
  out.clear();
  // Room for any 64-bit number (at most 20 characters), so the conversion results need no check.
  // Reused for the length once the status digits are in out.
  char number[24];
  auto [end, ec] = std::to_chars(number, number + sizeof number, response.status());
  (void)ec;
  out += "HTTP/1.1 ";
  out.append(number, end);
  out += ' ';
  out += reasonPhrase(response.status());
  out += "\r\n";
  for (const auto& [name, value] : response.headers()) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Date: ";
  out += httpDateNow();
  out += "\r\n";
  // Also written for HEAD, whose reply states the length of the body it leaves out.
  if (!bodyForbidden(response.status())) {
    auto [lengthEnd, lengthEc] =
        std::to_chars(number, number + sizeof number, response.bodyLength());
    (void)lengthEc;
    out += "Content-Length: ";
    out.append(number, lengthEnd);
    out += "\r\n";
  }
  // HTTP/1.1 connections persist unless told otherwise and HTTP/1.0 ones close, so only the
  // departures from these defaults are spelled out.
  if (!keepAlive) {
    out += "Connection: close\r\n";
  } else if (http10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
}

bool sendsBody(std::string_view method, const Response& response) {
  return method != "HEAD" && !bodyForbidden(response.status()) && response.bodyLength() > 0;
}

}  // namespace http::wire
