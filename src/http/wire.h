// The wire side of one HTTP/1.1 exchange, shared by the socket server and the in-memory
// exchange: the parser's limits, whether a parsed request may be served, how it becomes a
// Request, and the bytes of a reply's head.
//
// Pure functions over one connection's own objects; safe to call from any thread.
#pragma once

#include <boost/beast/http.hpp>

#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "http/server.h"

namespace http::wire {

using Message = boost::beast::http::request<boost::beast::http::string_body>;
using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A parser for the next request on a connection, with the server's size limits.
void applyLimits(Parser& parser, const ServerLimits& limits);

// The most a connection holds received and not yet parsed. A chunked body's last chunk and
// trailer fields are parsed only once all of them have arrived, so this bounds them as the
// header block is bounded; a body's data is parsed as it arrives and is bounded by
// ServerLimits::bodyBytes.
inline size_t unparsedLimit(const ServerLimits& limits) {
  return limits.headerBytes;
}

// How far one request's parsing has come.
struct Progress {
  size_t headerTaken = 0;  // bytes of the header block parsed so far
};

// Parses what it can of held (bytes received and not yet parsed, at most unparsedLimit) until
// the parser has the header block (untilHeader) or the whole request, and returns the bytes it
// took. ec is clear when it got there, need_more when it needs more bytes than held,
// header_limit when the header block, counted whole however it arrives, passes the limit,
// buffer_overflow when held is full and still not enough (an overlong trailer), or the
// parser's refusal. Beast's own header limit holds for the bytes of one parse call only, and
// fields it has parsed leave the buffer, so a block fed in pieces would pass it.
size_t parse(Parser& parser, Progress& progress, std::string_view held, bool untilHeader,
             const ServerLimits& limits, boost::system::error_code& ec);

// A status for a request whose header block is readable but must not be served: a transfer
// coding other than plain chunked (501), Transfer-Encoding on an HTTP/1.0 request, an HTTP/1.1
// request without exactly one Host field, or any request with several (400). 0 when the
// request may proceed.
int framingRefusal(const Parser& parser);

// True when the client waits for "100 Continue" before it sends the body.
bool expectsContinue(const Message& message);

// The status for a failed read, or 0 when nobody is left to answer (the client went away or
// the transport failed). Unparsed bytes past unparsedLimit (an overlong trailer) get 431.
int statusForReadError(const boost::system::error_code& ec);

// Moves a parsed message into request (method, target, decoded path, query, headers, body).
// False when the target cannot be served: a malformed escape or not an absolute path.
bool fillRequest(Message& message, Request& request);

// The standard reason phrase of status ("Too Many Requests" for 429).
std::string_view reasonPhrase(int status);

// The server's own plain-text answer to a request it could not serve.
void errorResponse(int status, Response& response);

// Status line and header block of response, with Date, Content-Length (where a body is
// allowed) and the connection's fate; out is replaced.
void serializeHead(const Response& response, bool keepAlive, bool http10, std::string& out);

// True when the reply's body goes on the wire after its head.
bool sendsBody(std::string_view method, const Response& response);

// Bytes a server sends on a connection before reading a body the client holds back.
inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace http::wire
