// A connection's time limits while it waits for a request and reads its header block (the idle
// and header timeouts), and a stopping server's short wait for a connection's first request:
// past them the connection is closed without a reply. The timer is made on first use, so that
// a connection of a server without these limits carries none.
//
// One connection's, on its I/O loop's thread; the socket it is given outlives it.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

#include "http/asio_use.h"
#include "http/server.h"

namespace http {

class RequestDeadlines {
 public:
  // The connection waits for its next request: it closes at the idle limit (none when 0).
  void awaitingRequest(tcp::socket& socket, unsigned idleTimeout);
  // A request has begun: its header block must be whole by the idle limit of the wait it ended
  // (or the idle limit from now, for a request that follows another) and by the header limit.
  void headerBegins(tcp::socket& socket, const ServerLimits& limits);
  // A stopping server's wait for the first request: the connection closes after
  // kFirstRequestGrace, or at its idle limit if that comes first.
  void stopping(tcp::socket& socket);
  // The header block is whole, or the wait has ended: no deadline holds.
  void cancel() {
    if (timer_) timer_->cancel();
  }

 private:
  void closeAt(tcp::socket& socket, std::chrono::steady_clock::time_point when);

  std::chrono::steady_clock::time_point idleUntil_{};  // while waiting for a request
  // Shared only so that its wait can hold it weakly: a wait that completes after the connection
  // has gone finds the timer, and so the socket, gone.
  std::shared_ptr<boost::asio::steady_timer> timer_;
};

}  // namespace http
