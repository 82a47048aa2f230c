// Reads a request from a connection's socket into a parser, with every limit of wire::parse.
//
// One connection's, on its I/O loop's thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/asio_use.h"
#include "http/server.h"
#include "http/wire.h"

namespace http {

// Reads until parser holds the header block (untilHeader) or the whole request; the error that
// stopped it, if any: end_of_stream when the client closed between requests, partial_message
// when it closed within one. buffer holds what was read and not yet parsed, which may be the
// next request.
asio::awaitable<error_code> readRequest(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                        wire::Parser& parser, wire::Progress& progress,
                                        bool untilHeader, const ServerLimits& limits);

}  // namespace http
