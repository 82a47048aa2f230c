// Writes a reply on a connection's socket: the head and an in-memory body in one write; or the
// head held back (MSG_MORE) until a file span's first bytes join it, and the span sent straight
// from the file by sendfile, so that no copy of a file is ever held here and a client that
// stops reading costs its socket buffer and nothing more.
//
// One connection's, on its I/O loop's thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "http/asio_use.h"
#include "http/request.h"
#include "http/response.h"

namespace http {

enum class Sent {
  Whole,
  Failed,        // the peer went away
  FileCutShort,  // the file ended before the length the head promised: the framing is broken
};

// Gives the reply its compression (compressReply), serializes its head into head (kept
// between replies for its capacity) and writes both; the reply's file is closed either way.
asio::awaitable<Sent> writeReply(tcp::socket& socket, const Request& request, Response& response,
                                 std::string& head, bool keepAlive, bool http10);

}  // namespace http
