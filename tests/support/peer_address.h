// A connection's peer from its text, for requests made without a socket.
#pragma once

#include <arpa/inet.h>

#include <stdexcept>
#include <string>

#include "http/peer_address.h"

namespace test_support {

// "192.0.2.1" or "2001:db8::1"; throws on anything else.
inline http::PeerAddress peerAddress(const std::string& text) {
  http::PeerAddress peer;
  if (inet_pton(AF_INET, text.c_str(), peer.bytes.data()) == 1) return peer;
  peer.v6 = true;
  if (inet_pton(AF_INET6, text.c_str(), peer.bytes.data()) == 1) return peer;
  throw std::invalid_argument("not an address: " + text);
}

}  // namespace test_support
