// A connection's peer as its socket reports it: what the per-client connection count and the
// rate limits of the account routes count a client under. A small value; no Asio types, so that
// handlers and their tests see it without sockets.
#pragma once

#include <array>
#include <cstdint>

namespace http {

struct PeerAddress {
  bool v6 = false;
  // IPv4 in the first four bytes (also for an IPv4-mapped IPv6 peer, as a dual-stack listener
  // reports an IPv4 client), else IPv6; network order.
  std::array<std::uint8_t, 16> bytes{};
};

}  // namespace http
