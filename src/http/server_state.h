// What the connections of one server share: its router, worker pools and limits, its counts,
// and its I/O loops with the connections each serves. One per listenAndServe call, so that two
// servers in one process (the service and its admin listener) count their connections apart.
//
// The counts are atomics, safe for concurrent use; a loop's lists are touched by that loop's
// thread only.
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>

#include "http/client_connections.h"
#include "http/progress_watch.h"
#include "http/router.h"
#include "http/server.h"
#include "http/worker_pool.h"

namespace http {

class Connection;

// One I/O thread's event loop and the connections it serves; connections counts them, so that a
// new one goes to the least crowded loop.
struct alignas(64) IoLoop {
  // Before the loop, so that they outlive the connections its handlers hold.
  std::atomic<unsigned> connections{0};
  Connection* all = nullptr;  // the loop's connections, linked through themselves
  ProgressWatches watched;    // those of them moving a body or a reply under a time limit
  boost::asio::io_context loop{1};
};

struct ServerState {
  ServerState(const Router& router, Workers& workers, Workers& pageWorkers,
              const ServerLimits& limits)
      : router(router),
        workers(workers),
        pageWorkers(pageWorkers),
        limits(limits),
        perClient(limits.maxConnectionsPerClient) {}

  const Router& router;
  Workers& workers;      // the database and hashes
  Workers& pageWorkers;  // pages that only draw
  const ServerLimits& limits;
  ClientConnections perClient;
  std::atomic<unsigned> open{0};  // connections open now
  unsigned mostOpen = 0;          // connections beyond it are closed at once; 0: no limit
  // Connections closed or gone idle (their buffers freed) since memory was last handed back to
  // the system.
  std::atomic<unsigned> releasedSinceTrim{0};
  // Set when the server stops: connections finish what they serve and take nothing new.
  std::atomic<bool> draining{false};
};

}  // namespace http
