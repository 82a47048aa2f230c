/*
 * Counts open connections under a 64-bit client key, keeping entries only for clients that have
 * some open.
 */
#include "http/client_connections.h"

namespace http {

std::uint64_t ClientConnections::clientKey(const PeerAddress& peer) {
  std::uint64_t key = 0;
  if (!peer.v6) {
    for (int i = 0; i < 4; ++i) key = key << 8 | peer.bytes[i];
    // The bytes 1, 2, 3, 4 give 0x101020304.
    return key | std::uint64_t{1} << 32;  // as an IPv6 /64 only 1::/32 would be, unassigned
  }
  for (int i = 0; i < 8; ++i) key = key << 8 | peer.bytes[i];
  return key;
}

bool ClientConnections::open(const PeerAddress& peer) {
  std::lock_guard lock(mutex_);
  unsigned& count = open_[clientKey(peer)];
  if (count >= perClient_) {
    // The lookup above inserts a zero count; with a limit of 0 it would otherwise stay behind.
    if (count == 0) open_.erase(clientKey(peer));
    return false;
  }
  ++count;
  return true;
}

void ClientConnections::close(const PeerAddress& peer) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(clientKey(peer));
  if (it == open_.end()) return;
  if (--it->second == 0) open_.erase(it);
}

}  // namespace http
