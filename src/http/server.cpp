#include "http/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <thread>
#include <vector>

#include "http/asio_use.h"
#include "http/connection.h"
#include "http/cores.h"
#include "http/failure_text.h"
#include "http/listener.h"
#include "http/server_state.h"
#include "http/worker_pool.h"
#include "log.h"

namespace http {
namespace {

using namespace std::chrono_literals;

// How often freed memory is handed back when connections have closed or gone idle: after a
// burst of clients the allocator would otherwise keep its high-water mark for good.
constexpr auto kTrimInterval = 5s;

// Handlers a worker pool admits per worker, running or waiting: with a log-in's hash at about
// 50 ms, a few hundred milliseconds' wait at most.
constexpr unsigned kPendingPerWorker = 8;

// Runs loop until it is stopped. Whatever a handler throws past its own connection's guard
// ends that handler alone: the loop is logged and run again, and the process serves on.
void runLoop(asio::io_context& loop, const char* name) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (...) {
      console::stderrErrorLine("[ERROR] Event loop " + std::string(name) + " failed at",
                               failureText(std::current_exception()) + "; serving on");
    }
  }
}

// Asks the scheduler for the shortest time slice for the calling I/O thread. On kernels with the
// EEVDF scheduler (6.12 and later) a waking thread with a shorter slice preempts one with a
// longer slice at once, so a page's thread runs as soon as it has work instead of waiting out
// the rest of a worker's slice. Workers keep the normal slice and weight: hashing still gets
// every core, and other processes take no more of it than before. Older kernels ignore this.
void preferShortSlices() {
  // The kernel's struct sched_attr in its first published layout: glibc has no wrapper, and the
  // kernel's header clashes with <sched.h>.
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attr{};
  static_assert(sizeof attr == 48);
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  attr.runtime = 100'000;  // ns: the least the kernel grants
  (void)syscall(SYS_sched_setattr, 0, &attr, 0);
}

// Lets the service hold as many connections as the system allows it to.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The most connections to hold so that maxConnections (0: any number) is kept and descriptors
// are left for what requests open (files, databases, Redis, the event loops' own): a crowd of
// connections must not turn a readable file into "not found" or a log-in into a failure.
unsigned connectionsLeavingDescriptors(unsigned maxConnections) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return maxConnections;
  }
  rlim_t reserve = std::max<rlim_t>(256, limit.rlim_cur / 8);
  rlim_t room = limit.rlim_cur > 2 * reserve ? limit.rlim_cur - reserve : limit.rlim_cur / 2;
  auto byDescriptors = static_cast<unsigned>(std::min<rlim_t>(room, 1u << 30));
  return maxConnections > 0 ? std::min(maxConnections, byDescriptors) : byDescriptors;
}

// Counts a new connection in, or false when it is one too many: for the server, or for its
// client (countedAs then says which client it is counted under, when it is).
bool admit(ServerState& server, const tcp::socket& socket, std::optional<PeerAddress>& countedAs) {
  if (server.open.fetch_add(1, std::memory_order_relaxed) >= server.mostOpen &&
      server.mostOpen > 0) {
    server.open.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  const ServerLimits& limits = server.limits;
  if (limits.maxConnectionsPerClient == 0) return true;
  error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return true;  // a peer that has gone already is counted by nobody
  PeerAddress peer = peerAddressOf(endpoint);
  if (limits.isProxy && limits.isProxy(peer)) return true;
  if (!server.perClient.open(peer)) {
    server.open.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  countedAs = peer;
  return true;
}

}  // namespace

// The server's side of a ServerControl.
class ServerControlAccess {
 public:
  static void attach(ServerControl& control, std::function<void()> stop) {
    bool asked = false;
    {
      std::lock_guard lock(control.mutex_);
      control.stop_ = std::move(stop);
      asked = control.stopAsked_;
    }
    if (asked) control.stop();
  }
  static void detach(ServerControl& control) {
    std::lock_guard lock(control.mutex_);
    control.stop_ = nullptr;
  }
  static void markStopping(ServerControl& control) { control.stopping_.store(true); }
};

void ServerControl::stop() {
  std::lock_guard lock(mutex_);
  stopAsked_ = true;
  if (stop_) stop_();
}

std::expected<Stopped, std::string> listenAndServe(const std::string& address, const Router& router,
                                                   const ServerLimits& limits,
                                                   const ServerEvents& events) {
  const std::string prefix = "listen tcp " + address + ": ";
  auto parsed = parseAddress(address);
  if (!parsed) return std::unexpected(prefix + parsed.error());

  unsigned threads = limits.threads > 0 ? limits.threads : usableCores().count;
  // One I/O loop and one worker per core, each run by one thread: no event queue is shared by
  // all threads. Accepting has a loop of its own on this thread, so that what it allocates for
  // every socket (the event loop's per-socket record, which is kept for reuse and never freed)
  // lies packed in this thread's heap instead of between the connections' objects, where it
  // would keep their pages from going back to the system after a crowd of clients has left.
  // Each pool admits as many handlers as keep its workers busy for a moment, no more.
  Workers workers(threads, kPendingPerWorker * threads);
  Workers pageWorkers(threads, kPendingPerWorker * threads);
  // Before the loops, whose handlers hold the connections that count themselves out of it.
  ServerState server(router, workers, pageWorkers, limits);
  std::vector<IoLoop> loops(threads);
  asio::io_context io{1};
  auto endpoint = resolveEndpoint(io, *parsed);
  if (!endpoint) return std::unexpected(prefix + endpoint.error());

  raiseDescriptorLimit();
  // A peer that closes early must cost its connection only, never the process.
  std::signal(SIGPIPE, SIG_IGN);
  tcp::acceptor acceptor(io);
  auto opened = openAcceptor(acceptor, *endpoint, parsed->host.empty());
  if (!opened && parsed->host.empty() && opened.error().step != ListenFailure::Step::Option) {
    // No IPv6 on this machine: every IPv4 address instead. A refused option is no sign of that
    // and fails the start, rather than leave IPv6 clients unserved unnoticed.
    acceptor = tcp::acceptor(io);
    opened = openAcceptor(acceptor, tcp::endpoint(tcp::v4(), parsed->port), false);
  }
  if (!opened) return std::unexpected(prefix + opened.error().text);

  // Every loop is kept running while it has nothing to do.
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<Guard> keepRunning;
  keepRunning.reserve(size_t{3} * threads);
  for (auto& loop : loops) keepRunning.push_back(asio::make_work_guard(loop.loop));
  for (Workers* kind : {&workers, &pageWorkers}) {
    for (auto& worker : kind->all()) keepRunning.push_back(asio::make_work_guard(worker.loop));
  }
  auto stopAll = [&] {
    io.stop();
    for (auto& loop : loops) loop.loop.stop();
    for (Workers* kind : {&workers, &pageWorkers}) {
      for (auto& worker : kind->all()) worker.loop.stop();
    }
  };

  server.mostOpen = connectionsLeavingDescriptors(limits.maxConnections);

  // A new connection is served by the loop that serves the fewest.
  auto leastBusyLoop = [&] {
    unsigned target = 0;
    for (unsigned i = 1; i < threads; ++i) {
      if (loops[i].connections.load(std::memory_order_relaxed) <
          loops[target].connections.load(std::memory_order_relaxed)) {
        target = i;
      }
    }
    return target;
  };
  // Hands an accepted socket to its loop, or closes it when it is one too many.
  auto handOff = [&](tcp::socket socket, unsigned target) {
    IoLoop& home = loops[target];
    std::optional<PeerAddress> countedAs;
    if (!admit(server, socket, countedAs)) {
      error_code ignored;
      socket.close(ignored);
      return;
    }
    // Counted here, so that the next accept sees it; the connection itself is made by its
    // own loop's thread, in that thread's heap.
    home.connections.fetch_add(1, std::memory_order_relaxed);
    asio::post(
        home.loop, [&, &home = home, target, countedAs, socket = std::move(socket)]() mutable {
          std::shared_ptr<Connection> connection;
          try {
            connection =
                std::make_shared<Connection>(std::move(socket), home, target, server, countedAs);
          } catch (...) {
            // Never made: it counts itself out as its destructor would have.
            if (countedAs) server.perClient.close(*countedAs);
            server.open.fetch_sub(1, std::memory_order_relaxed);
            home.connections.fetch_sub(1, std::memory_order_relaxed);
            console::stderrErrorLine("[ERROR] A new connection failed at",
                                     failureText(std::current_exception()) + "; connection closed");
            return;
          }
          connection->awaitRequest();
        });
  };

  std::string failure;
  auto acceptLoop = [&]() -> asio::awaitable<void> {
    for (;;) {
      unsigned target = leastBusyLoop();
      auto [ec, socket] = co_await acceptor.async_accept(loops[target].loop, kNoThrow);
      if (ec) {
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::no_memory || ec == asio::error::connection_aborted) {
          // Out of descriptors or memory for a moment: wait and take the next one.
          asio::steady_timer pause(io, 50ms);
          co_await pause.async_wait(kNoThrow);
          continue;
        }
        if (server.draining.load()) co_return;  // the listener was closed to stop
        failure = "accept: " + ec.message();
        stopAll();
        co_return;
      }
      handOff(std::move(socket), target);
    }
  };
  // Accepting goes on whatever fails inside it (an allocation): it is started again.
  std::function<void()> startAccepting = [&] {
    asio::co_spawn(io, acceptLoop, [&](const std::exception_ptr& thrown) {
      if (!thrown) return;
      console::stderrErrorLine("[ERROR] Accepting failed at",
                               failureText(thrown) + "; accepting again");
      startAccepting();
    });
  };
  startAccepting();

  // A stop closes the listener, lets every connection finish what it has taken on, and ends
  // the loops once none is left or the shutdown timeout has passed.
  Stopped stopped;
  asio::steady_timer drainCheck(io);
  auto deadline = std::chrono::steady_clock::now();
  std::function<void()> checkDrained = [&] {
    if (server.open.load() == 0 || std::chrono::steady_clock::now() >= deadline) {
      stopped.cut = server.open.load();
      stopAll();
      return;
    }
    drainCheck.expires_after(20ms);
    drainCheck.async_wait([&](error_code ec) {
      if (!ec) checkDrained();
    });
  };
  auto beginStop = [&] {
    if (server.draining.exchange(true)) return;
    if (events.control) ServerControlAccess::markStopping(*events.control);
    if (events.stopping) events.stopping();
    // What the kernel has accepted but the loop not yet taken is served too: closing the
    // listener would reset it, after a proxy may have sent its request there. From the close
    // on, a new connection is refused, and a proxy passes it to another instance. No more
    // than the listener's queue holds, so that a stream of new clients cannot delay the close.
    // A listener left blocking would hold the stop up until the next client came: take none.
    error_code blocking;
    acceptor.non_blocking(true, blocking);
    for (int taken = 0; !blocking && taken < asio::socket_base::max_listen_connections; ++taken) {
      unsigned target = leastBusyLoop();
      error_code ec;
      tcp::socket socket = acceptor.accept(loops[target].loop, ec);
      if (ec == asio::error::connection_aborted) continue;  // that client has gone already
      if (ec) break;                                        // would_block: nothing is left
      handOff(std::move(socket), target);
    }
    error_code ignored;
    acceptor.close(ignored);
    for (auto& ioLoop : loops) asio::post(ioLoop.loop, [&ioLoop] { Connection::drain(ioLoop); });
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.shutdownTimeout);
    checkDrained();
  };
  if (events.control)
    ServerControlAccess::attach(*events.control, [&] { asio::post(io, beginStop); });
  std::optional<asio::signal_set> signals;
  std::function<void()> awaitSignal = [&] {
    signals->async_wait([&](error_code ec, int number) {
      if (ec) return;
      if (number == SIGHUP) {
        if (events.reload) events.reload();
        awaitSignal();
        return;
      }
      beginStop();
    });
  };
  if (events.handleSignals) {
    signals.emplace(io, SIGTERM, SIGINT, SIGHUP);
    awaitSignal();
  }
  if (events.listening) events.listening();

  // Each I/O loop looks at its transfers' progress once a second, with one timer for all.
  if (limits.bodyTimeout > 0 || limits.writeTimeout > 0) {
    for (auto& ioLoop : loops) {
      asio::co_spawn(
          ioLoop.loop,
          [&ioLoop]() -> asio::awaitable<void> {
            asio::steady_timer tick(ioLoop.loop);
            for (;;) {
              tick.expires_after(1s);
              auto [ec] = co_await tick.async_wait(kNoThrow);
              if (ec) co_return;
              ioLoop.watched.check();
            }
          },
          asio::detached);
    }
  }

  asio::io_context& housekeeping = workers.all()[0].loop;
  asio::co_spawn(
      housekeeping,
      [&housekeeping, &server]() -> asio::awaitable<void> {
        asio::steady_timer tick(housekeeping);
        for (;;) {
          tick.expires_after(kTrimInterval);
          auto [ec] = co_await tick.async_wait(kNoThrow);
          if (ec) co_return;
          if (server.releasedSinceTrim.exchange(0, std::memory_order_relaxed) > 0) malloc_trim(0);
        }
      },
      asio::detached);

  // Named threads, so that an operator's `top -H` tells the kinds apart.
  std::vector<std::thread> pool;
  pool.reserve(size_t{3} * threads);
  for (auto& worker : workers.all()) {
    pool.emplace_back([&worker] {
      pthread_setname_np(pthread_self(), "quillon-worker");
      runLoop(worker.loop, "worker");
    });
  }
  for (auto& worker : pageWorkers.all()) {
    pool.emplace_back([&worker] {
      pthread_setname_np(pthread_self(), "quillon-pages");
      runLoop(worker.loop, "page worker");
    });
  }
  for (auto& ioLoop : loops) {
    pool.emplace_back([&loop = ioLoop.loop] {
      pthread_setname_np(pthread_self(), "quillon-io");
      preferShortSlices();
      runLoop(loop, "I/O");
    });
  }
  pthread_setname_np(pthread_self(), "quillon-accept");
  runLoop(io, "accepting");
  keepRunning.clear();
  stopAll();
  for (auto& thread : pool) thread.join();
  if (events.control) ServerControlAccess::detach(*events.control);
  if (server.draining.load() && failure.empty()) return stopped;
  return std::unexpected(prefix + failure);
}

}  // namespace http
