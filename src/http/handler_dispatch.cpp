#include "http/handler_dispatch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "http/reply.h"
#include "http/server_state.h"
#include "metrics/metrics.h"

namespace http {
namespace {

namespace asio = boost::asio;

// Whether the client on fd has closed its side or reset the connection: nothing it is waiting
// for is worth starting. A client that stopped sending but still reads is taken as gone too, as
// proxies take it.
bool peerHasGone(int fd) {
  char next = 0;
  ssize_t n = ::recv(fd, &next, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Whether a request queued then has waited past the queue's time limit (0: none).
bool waitedTooLong(std::chrono::steady_clock::time_point queued, unsigned queueTimeout) {
  return queueTimeout > 0 &&
         std::chrono::steady_clock::now() - queued > std::chrono::seconds(queueTimeout);
}

std::exception_ptr runHere(const Router& router, const Router::Resolution& resolution,
                           Request& request, Response& response) {
  try {
    router.dispatch(resolution, request, response);
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

asio::awaitable<HandlerOutcome> runHandler(ServerState& server, unsigned home, int fd,
                                           const Router::Resolution& resolution, Request& request,
                                           Response& response) {
  const Router& router = server.router;
  RunOn runOn = router.runsOn(resolution);
  if (runOn == RunOn::IoThread) {
    co_return HandlerOutcome{.failure = runHere(router, resolution, request, response)};
  }
  Workers& pool = runOn == RunOn::PageWorker ? server.pageWorkers : server.workers;
  if (!pool.admit()) {
    serverBusy(response);
    co_return HandlerOutcome{};
  }
  Worker& worker = pool.choose(home);
  worker.pending.fetch_add(1, std::memory_order_relaxed);
  std::atomic<std::int64_t>& waiting = metrics::service().waitingForWorker;
  waiting.fetch_add(1, std::memory_order_relaxed);
  const auto queued = std::chrono::steady_clock::now();
  const unsigned queueTimeout = server.limits.queueTimeout;
  co_return co_await asio::co_spawn(
      worker.loop,
      [&]() -> asio::awaitable<HandlerOutcome> {
        waiting.fetch_sub(1, std::memory_order_relaxed);
        HandlerOutcome outcome;
        if (waitedTooLong(queued, queueTimeout)) {
          serverBusy(response);
        } else if (peerHasGone(fd)) {
          outcome.clientGone = true;
        } else {
          outcome.failure = runHere(router, resolution, request, response);
        }
        worker.pending.fetch_sub(1, std::memory_order_relaxed);
        pool.finished();
        co_return outcome;
      },
      asio::use_awaitable);
}

}  // namespace http
