// How a connection lingers. After a reply it waits a moment for its client's next request with
// its buffers kept, since a client in the middle of a burst sends again soon. When it closes
// after a reply, it reads what the client still sends for a moment, so that the reply is not
// lost to a reset while the client is still writing its request.
//
// One connection's, on its I/O loop's thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

#include "http/asio_use.h"

namespace http {

// The wait for the next request of a burst: it ends once the latest request is kLinger (1 s)
// old. One timer per busy connection ends it; the timer is re-armed at most once per kLinger,
// not per request, so that a busy connection pays a clock read per request.
//
// Made while the connection serves, and dropped with its buffers when it goes idle. The timer
// holds it weakly: a timer that fires just as it is dropped finds it gone.
class Linger : public std::enable_shared_from_this<Linger> {
 public:
  explicit Linger(tcp::socket& socket);  // socket outlives it

  // Waits for the client's next bytes: no error when they have come, operation_aborted when
  // the latest request is kLinger old or stop() ended the wait, or the socket's failure.
  asio::awaitable<error_code> awaitNext();
  bool waiting() const { return waiting_; }
  // Ends a wait in progress, as a stopping server does.
  void stop();

 private:
  void arm(std::chrono::steady_clock::duration after);

  tcp::socket& socket_;
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point lastActive_;
  bool armed_ = false;
  bool waiting_ = false;
};

// Closes the sending side, reads and drops what the client still sends for up to 2 s (4 MiB at
// most), and closes the socket. owner keeps the socket alive for the drain's timer.
asio::awaitable<void> lingeringClose(tcp::socket& socket, std::shared_ptr<void> owner);

}  // namespace http
