// The HTTP/1.1 server: plain TCP, no TLS; time limits on bodies and replies, and connection
// limits per client and per server.
//
// One I/O thread, one worker and one page worker per usable core, each with its own event loop,
// and the calling thread, which accepts; a new connection goes to the I/O loop serving the
// fewest. A connection waits for a request with one pending wait and no buffers; then a
// coroutine reads the request, dispatches it through the router, writes the reply and serves
// what else the client has sent, and ends, freeing its buffers. Routes marked to run on a worker
// leave the I/O thread while their handler runs, on the connection's own worker of their pool
// when it is free, else on the least busy one; a pool that holds all it takes answers 503.
// (Hashes leave the workers again, for the idle-class threads of credentials/hash_threads.h.)
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "config/config.h"
#include "http/peer_address.h"
#include "http/router.h"

namespace http {

struct ServerLimits {
  size_t headerBytes = size_t{64} * 1024;  // larger header blocks get 431
  size_t bodyBytes = size_t{1024} * 1024;  // larger bodies get 413, unread
  // Opt-in; 0 is off. Seconds from a request's first byte to the end of its header block, and
  // seconds a connection may wait for its next request and for the whole header block of it;
  // past either the connection is closed without a reply.
  unsigned headerTimeout = 0;
  unsigned idleTimeout = 0;
  // Opt-in; 0 is off. Connections beyond this many are accepted and closed at once, so they
  // cost no descriptor and the client learns at once instead of waiting in the listen queue.
  // However it is set, the connections leave descriptors free for files and databases.
  unsigned maxConnections = 0;
  // On unless 0. A request body, or a reply, that moves fewer than kMinProgressBytes in this
  // many seconds (as the client sends them, and as it acknowledges them) is cut: the connection
  // is closed.
  unsigned bodyTimeout = 20;
  unsigned writeTimeout = 20;
  // On unless 0. The most open connections of one client (an IPv4 address, an IPv6 /64); one
  // more is accepted and closed at once. Peers isProxy names are not counted: every client
  // behind a proxy shares its address, so the proxy has to limit them.
  unsigned maxConnectionsPerClient = 256;
  std::function<bool(const PeerAddress&)> isProxy;
  // On unless 0. Seconds a request may wait for a worker (they are few: a pool takes a few
  // requests per worker and answers the rest at once); past it, it is answered 503 "Server
  // busy" unserved.
  unsigned queueTimeout = 3;
  // Seconds a stopping server waits for the requests it has taken on; the connections still
  // open then are cut. 0: none is waited for.
  unsigned shutdownTimeout = 15;
  // The cores to size the threads for (Config.threads); 0: usableCores() of http/cores.h.
  unsigned threads = 0;
  // Off unless asked for: one console line per request answered (method, path without the
  // query, status, body bytes, time, peer).
  bool accessLog = false;
};

// Stops a server from another thread as SIGTERM does, and tells whether it is stopping. Safe
// for concurrent use; a stop asked for before the server runs stops it as soon as it does.
class ServerControl {
 public:
  void stop();
  bool stopping() const { return stopping_.load(); }

 private:
  friend class ServerControlAccess;
  std::mutex mutex_;
  std::function<void()> stop_;  // set while the server runs
  bool stopAsked_ = false;
  std::atomic<bool> stopping_{false};
};

// What the server tells its owner; every member may be empty.
struct ServerEvents {
  // Whether the server takes SIGTERM and SIGINT (stop: finish what is taken on, take nothing
  // new, return) and SIGHUP (reload) for the process.
  bool handleSignals = false;
  std::function<void()> listening;   // once the listener is open
  std::function<void()> reload;      // on SIGHUP, on the accepting thread
  std::function<void()> stopping;    // when a stop begins
  ServerControl* control = nullptr;  // optional; must outlive the call
};

// How a stop on a signal went.
struct Stopped {
  unsigned cut = 0;  // connections still open when the shutdown timeout ended
};

inline constexpr std::uint64_t kMinProgressBytes = 1024;

// Reads the limits from their settings: each a whole number from 0 to 1000000 (config::
// readWholeNumber), 0 being off; an empty text leaves the limit at its default; threads is
// one from 0 (the usable cores) to 1024; accesslog is a truth value. Anything else is an
// error naming the key, the value and where it was set.
std::expected<ServerLimits, std::string> readServerLimits(const config::Config& configuration);

// Listens on address ("host:port", an IPv6 host in brackets; an empty host means every local
// address, an empty port a port of the system's choice) and serves until listening or serving
// fails, or until a signal stops it. Returns the failure's text, or stopped's report. router
// must outlive the call.
std::expected<Stopped, std::string> listenAndServe(const std::string& address, const Router& router,
                                                   const ServerLimits& limits = {},
                                                   const ServerEvents& events = {});

}  // namespace http
