/*
 * Ends idle waits with one timer that outlasts single requests. Each awaitNext notes the time and
 * arms the timer only if none is pending; its handler compares that time with the clock and
 * re-arms or cancels the wait. lingeringClose uses a deadline of its own, whose cancel fails the
 * pending read and so ends the drain.
 */
#include "http/linger.h"

#include <array>
#include <utility>

namespace http {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a connection that just answered waits for its next request with its buffers kept.
constexpr auto kLinger = 1s;

}  // namespace

Linger::Linger(tcp::socket& socket) : socket_(socket), timer_(socket.get_executor()) {}

asio::awaitable<error_code> Linger::awaitNext() {
  lastActive_ = Clock::now();
  if (!armed_) arm(kLinger);
  waiting_ = true;
  auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kNoThrow);
  waiting_ = false;
  co_return ec;
}

void Linger::stop() {
  error_code ignored;
  socket_.cancel(ignored);
}

void Linger::arm(Clock::duration after) {
  armed_ = true;
  timer_.expires_after(after);
  timer_.async_wait([weak = weak_from_this()](error_code ec) {
    std::shared_ptr<Linger> self = weak.lock();
    // Cancelled, or fired just as the connection went idle and dropped it.
    if (ec || !self) return;
    self->armed_ = false;
    // Armed at 0 s with the latest request at 0.4 s, the timer fires at 1 s and finds 0.4 s left.
    auto left = self->lastActive_ + kLinger - Clock::now();
    if (left > Clock::duration::zero()) {
      self->arm(left);
    } else if (self->waiting_) {
      // Without a wait in progress nothing is cancelled, and the next awaitNext arms the timer
      // again.
      self->stop();
    }
  });
}

asio::awaitable<void> lingeringClose(tcp::socket& socket, std::shared_ptr<void> owner) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer deadline(socket.get_executor(), 2s);
  deadline.async_wait([&socket, owner = std::move(owner)](error_code timerEc) {
    if (!timerEc) {
      error_code ignored;
      socket.cancel(ignored);
    }
  });
  std::array<char, 4096> sink;
  size_t drained = 0;
  while (drained < size_t{4} * 1024 * 1024) {
    auto [readEc, n] = co_await socket.async_read_some(asio::buffer(sink), kNoThrow);
    if (readEc) break;
    drained += n;
  }
  deadline.cancel();
  socket.close(ec);
}

}  // namespace http
