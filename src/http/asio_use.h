// The Asio names the server's own files share. Only those files include Asio and Beast (a
// translation unit that does takes long to compile); handlers and the router never see them.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace http {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// Socket failures are values here: an awaited operation gives its error with its result.
inline constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

}  // namespace http
