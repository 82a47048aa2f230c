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

// A status for a request whose header block is readable but must not be served: a transfer
// coding other than plain chunked (501), Transfer-Encoding on an HTTP/1.0 request, an HTTP/1.1
// request without exactly one Host field, or any request with several (400). 0 when the
// request may proceed.
int framingRefusal(const Parser& parser);

// True when the client waits for "100 Continue" before it sends the body.
bool expectsContinue(const Message& message);

// The status for a failed read, or 0 when nobody is left to answer (the client went away or
// the transport failed).
int statusForReadError(const boost::system::error_code& ec);

// Moves a parsed message into request (method, target, decoded path, query, headers, body).
// False when the target cannot be served: a malformed escape or not an absolute path.
bool fillRequest(Message& message, Request& request);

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
