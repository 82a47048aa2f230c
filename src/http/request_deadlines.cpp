#include "http/request_deadlines.h"

#include <algorithm>

namespace http {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a stopping server waits for the first request of a connection it has accepted but
// not yet heard from. A proxy sends its request right behind the connection: closing before it
// arrives resets a request that the proxy has sent and so may not pass to another instance.
constexpr auto kFirstRequestGrace = 500ms;

}  // namespace

void RequestDeadlines::awaitingRequest(tcp::socket& socket, unsigned idleTimeout) {
  if (idleTimeout == 0) return;
  idleUntil_ = Clock::now() + std::chrono::seconds(idleTimeout);
  closeAt(socket, idleUntil_);
}

void RequestDeadlines::headerBegins(tcp::socket& socket, const ServerLimits& limits) {
  auto until = Clock::time_point::max();
  if (limits.idleTimeout > 0) {
    until = idleUntil_ != Clock::time_point{}
                ? idleUntil_
                : Clock::now() + std::chrono::seconds(limits.idleTimeout);
  }
  idleUntil_ = {};
  if (limits.headerTimeout > 0) {
    until = std::min(until, Clock::now() + std::chrono::seconds(limits.headerTimeout));
  }
  if (until != Clock::time_point::max()) closeAt(socket, until);
}

void RequestDeadlines::stopping(tcp::socket& socket) {
  auto until = Clock::now() + kFirstRequestGrace;
  if (idleUntil_ != Clock::time_point{}) until = std::min(until, idleUntil_);
  closeAt(socket, until);
}

void RequestDeadlines::closeAt(tcp::socket& socket, Clock::time_point when) {
  if (!timer_) timer_ = std::make_shared<boost::asio::steady_timer>(socket.get_executor());
  timer_->expires_at(when);
  timer_->async_wait([&socket, alive = std::weak_ptr(timer_)](error_code ec) {
    if (ec || alive.expired()) return;
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  });
}

}  // namespace http
