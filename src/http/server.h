// The HTTP/1.1 server: plain TCP, no TLS; connection time and count limits only when asked for.
//
// One I/O thread and one worker thread per usable core, each with its own event loop, and the
// calling thread, which accepts; a new connection goes to the I/O loop serving the fewest. A
// connection waits for a request with one pending wait and no buffers; then a coroutine reads the
// request, dispatches it through the router, writes the reply and serves what else the client has
// sent, and ends, freeing its buffers. Routes marked to run on a worker leave the I/O thread while
// their handler runs, on the connection's own worker when it is free, else on the least busy one.
// (Hashes leave the workers again, for the idle-class threads of credentials/hash_threads.h.)
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "http/router.h"

namespace http {

struct ServerLimits {
  size_t headerBytes = size_t{64} * 1024;  // larger header blocks get 431
  size_t bodyBytes = size_t{1024} * 1024;  // larger bodies get 413, unread
  // Opt-in; 0 is off. Seconds from a request's first byte to the end of its header block, and
  // seconds a keep-alive connection may wait for its next request; past either the connection
  // is closed without a reply.
  unsigned headerTimeout = 0;
  unsigned idleTimeout = 0;
  // Opt-in; 0 is off. Connections beyond this many are accepted and closed at once, so they
  // cost no descriptor and the client learns at once instead of waiting in the listen queue.
  unsigned maxConnections = 0;
};

// The cores this process may run on (its affinity mask), so that a pinned or confined service
// starts no more threads than it can use: one I/O thread, one worker and one hash thread for
// each.
unsigned usableCores();

// Reads the opt-in limits from their settings' texts (empty is off: 0); a text that is not a
// whole number from 0 to 1000000 is an error naming the key.
std::expected<ServerLimits, std::string> readServerLimits(
    const std::function<std::string(std::string_view key)>& get);

// Listens on address ("host:port", an IPv6 host in brackets; an empty host means every local
// address, an empty port a port of the system's choice) and serves until listening or serving
// fails. Returns the failure's text. router must outlive the call.
std::string listenAndServe(const std::string& address, const Router& router,
                           ServerLimits limits = {});

}  // namespace http
