// Open connections per client, for ServerLimits::maxConnectionsPerClient: a crowd of
// connections from one client then locks out that client alone, not everyone.
//
// Safe for concurrent use: connections are counted in by the accepting thread and out by the
// I/O threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "http/peer_address.h"

namespace http {

class ClientConnections {
 public:
  explicit ClientConnections(unsigned perClient) : perClient_(perClient) {}

  // Counts one more connection of peer's client (an IPv4 address, or an IPv6 /64, which one
  // subscriber usually holds whole); false, with nothing counted, when it has perClient open.
  bool open(const PeerAddress& peer);
  // Counts one out; only for a peer that open admitted.
  void close(const PeerAddress& peer);

 private:
  // An IPv4 address, or the first 64 bits of an IPv6 one, with the family in the top bit
  // above the IPv4 address.
  static std::uint64_t clientKey(const PeerAddress& peer);

  const unsigned perClient_;
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, unsigned> open_;
};

}  // namespace http
