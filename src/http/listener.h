// The listening socket: the address a server is given, the endpoint it names, the acceptor
// opened on it, and the peer of a socket it accepts.
#pragma once

#include <boost/asio/io_context.hpp>

#include <expected>
#include <string>

#include "http/asio_use.h"
#include "http/peer_address.h"

namespace http {

struct ParsedAddress {
  std::string host;  // without brackets; empty: every local address
  unsigned short port = 0;
};

// "host:port", an IPv6 host in brackets; the error says what is wrong with it ("missing port
// in address", "unknown port http", ...).
std::expected<ParsedAddress, std::string> parseAddress(const std::string& address);

// The endpoint to listen on: an empty host the IPv6 wildcard (dual-stack), a literal as it is,
// a name its first IPv4 address, else its first.
std::expected<tcp::endpoint, std::string> resolveEndpoint(boost::asio::io_context& io,
                                                          const ParsedAddress& address);

// Why an acceptor could not be opened: the step and its error, "bind: Address already in use".
struct ListenFailure {
  // A refused socket option says the system is set up against us, not that it lacks IPv6:
  // it is worth no second try on another address.
  enum class Step { Socket, Option, Bind, Listen } step;
  std::string text;
};

// Opens acceptor on endpoint with SO_REUSEADDR (so that a restart binds while the last run's
// connections wait out TIME_WAIT) and, when dualStack, IPV6_V6ONLY off (so that one IPv6
// socket takes IPv4 clients too, whatever the system's default); binds and listens.
std::expected<void, ListenFailure> openAcceptor(tcp::acceptor& acceptor,
                                                const tcp::endpoint& endpoint, bool dualStack);

// The peer an accepted socket reports, an IPv4-mapped IPv6 address as its IPv4 address.
PeerAddress peerAddressOf(const tcp::endpoint& endpoint);

}  // namespace http
