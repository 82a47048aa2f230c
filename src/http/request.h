// A parsed HTTP request as handlers see it: no sockets, no Beast types.
//
// Owned by one connection and read by one request's chain at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/peer_address.h"

namespace http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// s without the spaces and tabs that may surround a field value or its parts.
std::string_view trimOws(std::string_view s);

// The first element of a list separated by separator (trimmed), removed from rest with its
// separator; rest is empty after the last one.
std::string_view nextListElement(std::string_view& rest, char separator);

struct Request {
  std::string method;  // exactly as sent, e.g. "GET"
  std::string target;  // the request target as sent, e.g. "/a%20b?x=1"
  std::string path;    // percent-decoded path of the target, e.g. "/a b"
  std::string query;   // raw query string without the "?", e.g. "x=1"
  HeaderList headers;  // in the order received, names as sent
  std::string body;
  // The connection's peer: the per-client rate limits count the request under it, and the
  // event log names it (or the client a trusted proxy names in its place). nullopt when the
  // socket reports none, and for the in-memory exchange.
  std::optional<PeerAddress> peer;

  // The first header of that name (any letter case), or nullopt.
  std::optional<std::string_view> header(std::string_view name) const;

  // The value of the first cookie of that name in the Cookie headers, with surrounding double
  // quotes removed, or nullopt. Cookies whose value holds bytes that a cookie value may not
  // hold are skipped, as browsers never send them.
  std::optional<std::string> cookie(std::string_view name) const;
};

// Percent-decodes a path ("%41" -> "A"; "+" stays "+"). nullopt on a malformed escape.
std::optional<std::string> decodePath(std::string_view raw);

// Decodes as in a query string: "+" becomes a space. nullopt on a malformed escape.
std::optional<std::string> decodeQueryComponent(std::string_view raw);

// Splits a request target into the decoded path and the raw query. nullopt when the path
// holds a malformed escape or the target is not an absolute path.
std::optional<std::pair<std::string, std::string>> splitTarget(std::string_view target);

}  // namespace http
