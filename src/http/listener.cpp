/*
 * Turns a listen address into an open acceptor in three steps, parse, resolve and open, each
 * handing its error back as a value. The port is checked while parsing, so resolving only has the
 * host to look up. peerAddressOf works at the other end, on accepted connections, and gives an
 * IPv4 client the same form whichever kind of socket took it.
 */
#include "http/listener.h"

#include <boost/asio/ip/v6_only.hpp>

#include <algorithm>
#include <charconv>
#include <optional>

namespace http {

std::expected<ParsedAddress, std::string> parseAddress(const std::string& address) {
  // The last colon splits: "[::1]:8080" gives "[::1]" and "8080", while "::1:8080" leaves "::1",
  // refused below for its colons.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return std::unexpected("missing port in address");
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.starts_with("[")) {
    if (!host.ends_with("]")) return std::unexpected("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::unexpected("too many colons in address");
  } else if (host.find_first_of("[]") != std::string::npos) {
    return std::unexpected("unexpected '[' or ']' in address");
  }
  ParsedAddress parsed{host, 0};
  // An empty port, as in "localhost:", stays 0, which lets the system pick a free port at bind.
  if (!port.empty()) {
    unsigned value = 0;
    // Parsing must end at the last character, which refuses "80x"; the range check keeps 65536
    // from being cut to 0 by the cast.
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      return std::unexpected("unknown port " + port);
    }
    parsed.port = static_cast<unsigned short>(value);
  }
  return parsed;
}

std::expected<tcp::endpoint, std::string> resolveEndpoint(asio::io_context& io,
                                                          const ParsedAddress& address) {
  if (address.host.empty()) return tcp::endpoint(tcp::v6(), address.port);
  error_code ec;
  auto literal = asio::ip::make_address(address.host, ec);
  if (!ec) return tcp::endpoint(literal, address.port);
  tcp::resolver resolver(io);
  auto results = resolver.resolve(address.host, std::to_string(address.port),
                                  tcp::resolver::numeric_service, ec);
  if (ec) return std::unexpected("lookup " + address.host + ": " + ec.message());
  std::optional<tcp::endpoint> chosen;
  for (const auto& entry : results) {
    // An IPv4 entry wins wherever it stands in the results; chosen keeps the first entry for when
    // there is none.
    if (entry.endpoint().address().is_v4()) return entry.endpoint();
    if (!chosen) chosen = entry.endpoint();
  }
  if (!chosen) return std::unexpected("lookup " + address.host + ": no such host");
  return *chosen;
}

std::expected<void, ListenFailure> openAcceptor(tcp::acceptor& acceptor,
                                                const tcp::endpoint& endpoint, bool dualStack) {
  using Step = ListenFailure::Step;
  auto failed = [](Step step, const char* what, const error_code& ec) {
    return std::unexpected(ListenFailure{step, std::string(what) + ": " + ec.message()});
  };
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed(Step::Socket, "socket", ec);
  // Both options have to be set before bind, which is where they take effect.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return failed(Step::Option, "setsockopt SO_REUSEADDR", ec);
  if (dualStack) {
    acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) return failed(Step::Option, "setsockopt IPV6_V6ONLY", ec);
  }
  acceptor.bind(endpoint, ec);
  if (ec) return failed(Step::Bind, "bind", ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed(Step::Listen, "listen", ec);
  return {};
}

PeerAddress peerAddressOf(const tcp::endpoint& endpoint) {
  PeerAddress peer;
  auto address = endpoint.address();
  if (address.is_v4()) {
    auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), peer.bytes.begin());
  } else if (address.to_v6().is_v4_mapped()) {
    auto bytes = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_bytes();
    std::copy(bytes.begin(), bytes.end(), peer.bytes.begin());
  } else {
    peer.v6 = true;
    peer.bytes = address.to_v6().to_bytes();
  }
  return peer;
}

}  // namespace http
