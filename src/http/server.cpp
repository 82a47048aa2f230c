#include "http/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <expected>
#include <optional>
#include <thread>
#include <vector>

#include "http/compression.h"
#include "http/cores.h"
#include "http/reply.h"
#include "http/tcp_progress.h"
#include "http/wire.h"
#include "log.h"
#include "metrics/metrics.h"
#include "metrics/reply_count.h"
#include "text/ascii.h"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Connections closed or gone idle (their buffers freed) since memory was last handed back to
// the system.
std::atomic<unsigned> releasedSinceTrim{0};

// How often freed memory is handed back when connections have closed or gone idle: after a
// burst of clients the allocator would otherwise keep its high-water mark for good.
constexpr auto kTrimInterval = 5s;

// How long a connection that just answered waits for its next request with its buffers kept.
constexpr auto kLinger = 1s;

// How long a stopping server waits for the first request of a connection it has accepted but
// not yet heard from. A proxy sends its request right behind the connection: closing before it
// arrives resets a request that the proxy has sent and so may not pass to another instance.
constexpr auto kFirstRequestGrace = 500ms;

// Handlers a worker pool admits per worker, running or waiting: with a log-in's hash at about
// 50 ms, a few hundred milliseconds' wait at most.
constexpr unsigned kPendingPerWorker = 8;

// The most one read asks the socket for.
constexpr size_t kReadChunk = size_t{64} * 1024;

// The most one sendfile call is asked for; the socket's free buffer space bounds it anyway.
constexpr size_t kSendfileChunk = size_t{1024} * 1024;

// The names requests are counted under when no route of the router's own served them.
const std::string kStaticName = "static";
const std::string kRedirectName = "redirect";
const std::string kUnmatchedName = "unmatched";

const std::string* routeNameOf(const Router::Resolution& resolution) {
  switch (resolution.kind) {
    case Router::Resolution::Kind::Route:
      return &resolution.route->name;
    case Router::Resolution::Kind::Static:
      return &kStaticName;
    case Router::Resolution::Kind::Redirect:
      return &kRedirectName;
    case Router::Resolution::Kind::NotFound:
      return &kUnmatchedName;
  }
  return &kUnmatchedName;
}

// Whether the client on fd has closed its side or reset the connection: nothing it is waiting
// for is worth starting. A client that stopped sending but still reads is taken as gone too, as
// proxies take it.
bool peerHasGone(int fd) {
  char next = 0;
  ssize_t n = ::recv(fd, &next, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// The text of a failure that was thrown.
std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Runs loop until it is stopped. Whatever a handler throws past its own connection's guard
// ends that handler alone: the loop is logged and run again, and the process serves on.
void runLoop(asio::io_context& loop, const char* name) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (...) {
      console::stderrErrorLine("[ERROR] Event loop " + std::string(name) + " failed at",
                               describe(std::current_exception()) + "; serving on");
    }
  }
}

// One worker thread and its own event loop. pending counts the handlers given to it and not yet
// finished; the I/O threads read it to choose a worker, and it sits on a cache line of its own
// so that a worker's counting does not slow the others'.
struct alignas(64) Worker {
  std::atomic<unsigned> pending{0};
  asio::io_context loop{1};
};

// The workers, one per core. There is no queue that all of them share: a handler goes to one
// worker's own loop, so handing work over and back touches two threads, not every thread.
//
// A pool admits a bounded number of handlers (running or waiting), so that what it cannot
// serve soon is refused at once instead of queued for clients that will have gone.
class Workers {
 public:
  Workers(unsigned count, unsigned mostPending) : workers_(count), mostPending_(mostPending) {}

  // Counts one more handler in; false, with nothing counted, when the pool holds its most.
  bool admit() {
    if (pending_.fetch_add(1, std::memory_order_relaxed) >= mostPending_) {
      pending_.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    return true;
  }
  void finished() { pending_.fetch_sub(1, std::memory_order_relaxed); }

  // home (a connection's own worker) when it is free, else the first free one after it, else the
  // one with the fewest handlers waiting: a sign-up from a busy I/O thread still finds an idle
  // core.
  Worker& choose(unsigned home) {
    auto count = static_cast<unsigned>(workers_.size());
    Worker* least = &workers_[home % count];
    unsigned leastPending = least->pending.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < count && leastPending > 0; ++i) {
      Worker& candidate = workers_[(home + i) % count];
      unsigned pending = candidate.pending.load(std::memory_order_relaxed);
      if (pending < leastPending) {
        least = &candidate;
        leastPending = pending;
      }
    }
    return *least;
  }

  std::vector<Worker>& all() { return workers_; }

 private:
  std::vector<Worker> workers_;
  const unsigned mostPending_;
  alignas(64) std::atomic<unsigned> pending_{0};
};

// One I/O thread's event loop and the connections it serves; connections counts them, so that a
// new one goes to the least crowded loop.
class Connection;

struct alignas(64) IoLoop {
  // Before the loop, so that they outlive the connections its handlers hold.
  std::atomic<unsigned> connections{0};
  // The loop's connections, and those of them that are moving a body or a reply under a time
  // limit, each linked through themselves; touched by the loop's thread only.
  Connection* all = nullptr;
  Connection* watched = nullptr;
  asio::io_context loop{1};
};

// What every connection of one server shares.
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
  // Set when the server stops: connections finish what they serve and take nothing new.
  std::atomic<bool> draining{false};
};

// A socket's peer, for the per-client count; nothing when it has none.
template <typename Socket>
std::optional<PeerAddress> peerOf(const Socket& socket) {
  error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return std::nullopt;
  PeerAddress peer;
  auto address = endpoint.address();
  if (address.is_v4()) {
    auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), peer.bytes.begin());
  } else if (address.to_v6().is_v4_mapped()) {
    auto bytes = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_bytes();
    std::copy(bytes.begin(), bytes.end(), peer.bytes.begin());
  } else {
    peer.v6 = true;
    peer.bytes = address.to_v6().to_bytes();
  }
  return peer;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // countedAs: the peer the per-client count holds this connection under, if it does.
  Connection(tcp::socket socket, IoLoop& home, unsigned homeIndex, ServerState& server,
             std::optional<PeerAddress> countedAs)
      : socket_(std::move(socket)),
        home_(home),
        homeIndex_(homeIndex),
        server_(server),
        router_(server.router),
        limits_(server.limits),
        countedAs_(countedAs) {
    error_code ec;
    auto endpoint = socket_.remote_endpoint(ec);
    if (!ec) remote_ = endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
    socket_.set_option(tcp::no_delay(true), ec);
    allNext_ = home_.all;
    if (allNext_ != nullptr) allNext_->allPrev_ = this;
    home_.all = this;
    metrics::service().openConnections.fetch_add(1, std::memory_order_relaxed);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // The acceptor counted it in; it counts itself out.
  ~Connection() {
    unwatch();
    if (allPrev_ != nullptr) {
      allPrev_->allNext_ = allNext_;
    } else {
      home_.all = allNext_;
    }
    if (allNext_ != nullptr) allNext_->allPrev_ = allPrev_;
    releasedSinceTrim.fetch_add(1, std::memory_order_relaxed);
    if (countedAs_) server_.perClient.close(*countedAs_);
    server_.open.fetch_sub(1, std::memory_order_relaxed);
    metrics::service().openConnections.fetch_sub(1, std::memory_order_relaxed);
    home_.connections.fetch_sub(1, std::memory_order_relaxed);
  }

  // When the server stops, on each loop's thread: a connection waiting for its next request
  // closes now, one that has not sent its first yet has a moment for it, one that lingers after
  // its reply stops waiting and closes, and one that serves a request closes after its reply.
  static void drain(IoLoop& loop) {
    for (Connection* c = loop.all; c != nullptr;) {
      Connection* next = c->allNext_;
      error_code ignored;
      if (!c->busy_) {
        if (c->answered_) {
          c->socket_.close(ignored);
        } else {
          c->awaitFirstRequestBriefly();
        }
      } else if (c->busy_->lingering) {
        c->socket_.cancel(ignored);
      }
      c = next;
    }
  }

  // Once a second, on the home loop's thread: cuts each watched connection whose body or reply
  // has moved fewer than kMinProgressBytes in its limit's seconds.
  static void checkProgress(IoLoop& loop) {
    for (Connection* c = loop.watched; c != nullptr;) {
      Connection* next = c->watchNext_;
      if (c->watch_.mark == kUnmarked) {
        // A window begins at the first look, so that watching costs a reply no system call.
        c->watch_.mark = c->progress();
      } else if (++c->watch_.ticks >= c->watch_.seconds) {
        std::uint64_t now = c->progress();
        if (now - c->watch_.mark < kMinProgressBytes) {
          c->cut();
        } else {
          c->watch_.mark = now;
          c->watch_.ticks = 0;
        }
      }
      c = next;
    }
  }

  // Waits for the first bytes of a request without a coroutine, so that waiting costs one
  // pending operation; the coroutine that serves lives only while there are requests.
  // The idle limit goes on counting through the header block of the request that ends it.
  void awaitRequest() {
    const bool draining = server_.draining.load(std::memory_order_relaxed);
    if (draining && answered_) {
      error_code ignored;
      socket_.close(ignored);
      return;
    }
    if (limits_.idleTimeout > 0) {
      idleUntil_ = std::chrono::steady_clock::now() + std::chrono::seconds(limits_.idleTimeout);
      closeAt(idleUntil_);
    }
    if (draining) awaitFirstRequestBriefly();
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec) {
        if (self->deadline_) self->deadline_->cancel();
        return;
      }
      asio::co_spawn(
          self->socket_.get_executor(), [self]() { return self->serve(); },
          [self](const std::exception_ptr& failure) {
            if (failure) self->fail(failure);
          });
    });
  }

 private:
  // Reads, answers and writes one request; false when the connection is done. Its own frame
  // (the parser, the message) lives only while a request is being served.
  asio::awaitable<bool> serveOne() {
    wire::Parser parser;
    wire::applyLimits(parser, limits_);

    wire::Progress progress;
    armHeaderDeadline();
    error_code headerEc = co_await readRequest(parser, progress, true);
    if (deadline_) deadline_->cancel();
    if (headerEc) {
      co_await refuse(headerEc);
      co_return false;
    }
    if (int status = wire::framingRefusal(parser); status != 0) {
      // The body's length or the request's host cannot be trusted: answer and close
      // without reading further, so nothing after it is taken for a next request.
      busy_->request.method.clear();
      wire::errorResponse(status, busy_->response);
      if (co_await writeResponse(false, false)) co_await lingeringClose();
      co_return false;
    }
    if (wire::expectsContinue(parser.get()) && !parser.is_done()) {
      auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(wire::kContinue), kNoThrow);
      (void)n;
      if (ec) co_return false;
    }
    if (!parser.is_done()) {
      watch(Watch::Body, limits_.bodyTimeout);
      error_code bodyEc = co_await readRequest(parser, progress, false);
      unwatch();
      if (bodyEc) {
        co_await refuse(bodyEc);
        co_return false;
      }
    }

    auto& message = parser.get();
    bool keepAlive = message.keep_alive();
    bool http10 = message.version() == 10;
    if (!wire::fillRequest(message, busy_->request)) {
      wire::errorResponse(400, busy_->response);
      co_await writeResponse(false, false);
      co_await lingeringClose();
      co_return false;
    }

    busy_->response.reset();
    const auto started = std::chrono::steady_clock::now();
    bool answered = co_await dispatch();
    // A stopping server answers what it has taken on, and nothing after it.
    if (server_.draining.load(std::memory_order_relaxed)) keepAlive = false;
    if (!answered) {
      error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      co_return false;
    }
    bool written = co_await writeResponse(keepAlive, http10);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    metrics::countReply(busy_->routeName, busy_->response.status(), seconds);
    if (limits_.accessLog) logRequest(seconds);
    if (!written) {
      // Fewer bytes went out than the head promised: the client sees the connection end
      // early, after what was sent, rather than a reply run into the next one.
      if (fileCutShort_) co_await lingeringClose();
      co_return false;
    }
    if (!keepAlive) {
      co_await lingeringClose();
      co_return false;
    }
    co_return true;
  }

  // Reads until the parser holds the header block (untilHeader) or the whole request, with
  // every limit of wire::parse; the error that stopped it, if any.
  asio::awaitable<error_code> readRequest(wire::Parser& parser, wire::Progress& progress,
                                          bool untilHeader) {
    beast::flat_buffer& buffer = busy_->buffer;
    for (;;) {
      error_code ec;
      auto held = buffer.data();
      buffer.consume(wire::parse(parser, progress,
                                 {static_cast<const char*>(held.data()), held.size()}, untilHeader,
                                 limits_, ec));
      if (ec != beast::http::error::need_more) co_return ec;
      // Never full here: parse answers buffer_overflow when it is.
      size_t room = std::min(kReadChunk, buffer.max_size() - buffer.size());
      auto [readEc, n] = co_await socket_.async_read_some(buffer.prepare(room), kNoThrow);
      buffer.commit(n);
      if (readEc == asio::error::eof) {
        co_return parser.got_some() ? beast::http::error::partial_message
                                    : beast::http::error::end_of_stream;
      }
      if (readEc) co_return readEc;
    }
  }

  // The header block must be whole by the idle limit of a connection that was waiting for it
  // (or the idle limit from now, for a request that follows another) and by the header limit.
  void armHeaderDeadline() {
    using Clock = std::chrono::steady_clock;
    auto until = Clock::time_point::max();
    if (limits_.idleTimeout > 0) {
      until = idleUntil_ != Clock::time_point{}
                  ? idleUntil_
                  : Clock::now() + std::chrono::seconds(limits_.idleTimeout);
    }
    idleUntil_ = {};
    if (limits_.headerTimeout > 0) {
      until = std::min(until, Clock::now() + std::chrono::seconds(limits_.headerTimeout));
    }
    if (until != Clock::time_point::max()) closeAt(until);
  }

  // Closes the connection unless the deadline is cancelled by then. The timer exists only on a
  // server with a time limit.
  void closeAt(std::chrono::steady_clock::time_point when) {
    if (!deadline_) deadline_ = std::make_unique<asio::steady_timer>(socket_.get_executor());
    deadline_->expires_at(when);
    deadline_->async_wait([self = shared_from_this()](error_code ec) {
      if (ec) return;
      error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
      self->socket_.close(ignored);
    });
  }

  // A stopping server's wait for the first request: the connection closes after
  // kFirstRequestGrace, or at its idle limit if that comes first. The request, once it has
  // come, is answered and the connection closed.
  void awaitFirstRequestBriefly() {
    auto until = std::chrono::steady_clock::now() + kFirstRequestGrace;
    if (idleUntil_ != std::chrono::steady_clock::time_point{}) until = std::min(until, idleUntil_);
    closeAt(until);
  }

  // One timer per busy connection ends its lingering wait once the last request is kLinger
  // old. It is re-armed at most once per kLinger, not per request, so a busy connection pays
  // a clock read per request.
  void armLinger(std::chrono::steady_clock::duration after) {
    busy_->lingerArmed = true;
    busy_->linger.expires_after(after);
    busy_->linger.async_wait([self = shared_from_this()](error_code ec) {
      // Cancelled, or fired just as the connection went idle and dropped its Busy.
      if (ec || !self->busy_) return;
      Busy& busy = *self->busy_;
      busy.lingerArmed = false;
      auto left = busy.lastActive + kLinger - std::chrono::steady_clock::now();
      if (left > std::chrono::steady_clock::duration::zero()) {
        self->armLinger(left);
      } else if (busy.lingering) {
        error_code ignored;
        self->socket_.cancel(ignored);
      }
    });
  }

  // Serves requests while the client has some buffered or sent, then goes back to waiting
  // with nothing held.
  asio::awaitable<void> serve() {
    if (!busy_) {
      busy_ = std::make_unique<Busy>(socket_.get_executor(), wire::unparsedLimit(limits_));
      busy_->request.remote = remote_;
    }
    for (;;) {
      bool goOn = co_await serveOne();
      if (!goOn) co_return;
      answered_ = true;
      if (server_.draining.load(std::memory_order_relaxed)) break;
      if (busy_->buffer.size() > 0) continue;
      // A connection's first request may well be its only one: it goes idle at once, so that a
      // crowd of such connections leaves no buffers behind, scattered between the small objects
      // that outlive them, where the allocator could not hand their pages back.
      if (served_ < 2) ++served_;
      if (served_ < 2) break;
      // A client in the middle of a burst sends again soon: wait a moment here before handing
      // the connection back to the cheaper wait that holds nothing.
      busy_->lastActive = std::chrono::steady_clock::now();
      if (!busy_->lingerArmed) armLinger(kLinger);
      busy_->lingering = true;
      auto [waitEc] = co_await socket_.async_wait(tcp::socket::wait_read, kNoThrow);
      busy_->lingering = false;
      if (!waitEc) continue;
      if (waitEc != asio::error::operation_aborted) co_return;
      break;
    }
    busy_.reset();
    releasedSinceTrim.fetch_add(1, std::memory_order_relaxed);
    awaitRequest();
  }

  // "[INFO] Request at <t>: GET /signup 200 12034 B 3.1 ms from 192.0.2.1"; the path is
  // written as it came (without the query), bytes outside printable ASCII as %XX.
  void logRequest(double seconds) {
    const Request& request = busy_->request;
    std::string path;
    for (char c : std::string_view(request.target).substr(0, request.target.find('?'))) {
      auto byte = static_cast<unsigned char>(c);
      if (byte > 0x20 && byte < 0x7f) {
        path += c;
      } else {
        path += '%';
        ascii::appendHexByte(path, byte);
      }
    }
    char time[32];
    std::string peer = remote_.substr(0, remote_.rfind(':'));
    std::string status = std::to_string(busy_->response.status());
    std::string bytes = std::to_string(busy_->response.bodyLength());
    std::snprintf(time, sizeof time, "%.1f", seconds * 1000);
    std::string millis = time;
    console::fieldsLine("[INFO] Request at",
                        request.method + " " + path + " " + status + " " + bytes + " B " + millis +
                            " ms from " + peer,
                        {{"method", request.method},
                         {"path", path},
                         {"status", status, true},
                         {"bytes", bytes, true},
                         {"duration_ms", millis, true},
                         {"client", peer}});
  }

  // Whatever escaped serving (the parser, an allocation) ends this connection alone.
  void fail(const std::exception_ptr& failure) {
    if (deadline_) deadline_->cancel();
    console::stderrErrorLine("[ERROR] Connection from " + remote_ + " failed at",
                             describe(failure) + "; connection closed");
    busy_.reset();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Runs the router; false when the request gets no reply (its handler failed, or its client
  // went away while it waited for a worker).
  asio::awaitable<bool> dispatch() {
    Router::Resolution resolution = router_.resolve(busy_->request);
    busy_->routeName = routeNameOf(resolution);
    std::exception_ptr failure;
    RunOn runOn = router_.runsOn(resolution);
    if (runOn == RunOn::IoThread) {
      failure = runHandler(resolution);
    } else {
      Workers& pool = runOn == RunOn::PageWorker ? server_.pageWorkers : server_.workers;
      if (!pool.admit()) {
        serverBusy(busy_->response);
        co_return true;
      }
      Worker& worker = pool.choose(homeIndex_);
      worker.pending.fetch_add(1, std::memory_order_relaxed);
      std::atomic<std::int64_t>& waiting = metrics::service().waitingForWorker;
      waiting.fetch_add(1, std::memory_order_relaxed);
      const auto queued = std::chrono::steady_clock::now();
      const int fd = socket_.native_handle();
      bool clientGone = false;
      failure = co_await asio::co_spawn(
          worker.loop,
          [&]() -> asio::awaitable<std::exception_ptr> {
            waiting.fetch_sub(1, std::memory_order_relaxed);
            std::exception_ptr outcome;
            if (waitedTooLong(queued)) {
              serverBusy(busy_->response);
            } else if (peerHasGone(fd)) {
              clientGone = true;
            } else {
              outcome = runHandler(resolution);
            }
            worker.pending.fetch_sub(1, std::memory_order_relaxed);
            pool.finished();
            co_return outcome;
          },
          asio::use_awaitable);
      if (clientGone) co_return false;
    }
    if (failure) {
      console::stderrErrorLine("[ERROR] Handler for " + busy_->request.method + " " +
                                   busy_->request.path + " from " + busy_->request.remote +
                                   " failed at",
                               describe(failure) + "; connection closed without a reply");
      co_return false;
    }
    co_return true;
  }

  // Whether a request queued then has waited past the queue's time limit.
  bool waitedTooLong(std::chrono::steady_clock::time_point queued) const {
    return limits_.queueTimeout > 0 &&
           std::chrono::steady_clock::now() - queued > std::chrono::seconds(limits_.queueTimeout);
  }

  std::exception_ptr runHandler(const Router::Resolution& resolution) {
    try {
      router_.dispatch(resolution, busy_->request, busy_->response);
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  }

  // Writes the reply; false when the connection cannot go on (the peer went away, or a file
  // ended before the length its head promised: fileCutShort_). The reply's file is closed
  // either way.
  asio::awaitable<bool> writeResponse(bool keepAlive, bool http10) {
    watch(Watch::Reply, limits_.writeTimeout);
    bool sent = co_await writeReply(keepAlive, http10);
    unwatch();
    co_return sent;
  }

  asio::awaitable<bool> writeReply(bool keepAlive, bool http10) {
    compressReply(busy_->request, busy_->response);
    wire::serializeHead(busy_->response, keepAlive, http10, busy_->head);
    bool withBody = wire::sendsBody(busy_->request.method, busy_->response);
    bool sent = false;
    if (withBody && busy_->response.file().length() > 0) {
      busy_->head += busy_->response.body();
      sent = co_await writeHeadBeforeFile() && co_await sendFileSpan(busy_->response.file());
    } else {
      std::string_view shared = busy_->response.shared();
      std::array<asio::const_buffer, 3> buffers{
          asio::buffer(busy_->head),
          withBody ? asio::buffer(busy_->response.body()) : asio::const_buffer(),
          withBody ? asio::buffer(shared.data(), shared.size()) : asio::const_buffer()};
      auto [ec, n] = co_await asio::async_write(socket_, buffers, kNoThrow);
      (void)n;
      sent = !ec;
    }
    busy_->response.closeFile();
    co_return sent;
  }

  // MSG_MORE holds the head back until the file's first bytes join it, as one packet.
  asio::awaitable<bool> writeHeadBeforeFile() {
    size_t written = 0;
    while (written < busy_->head.size()) {
      auto [ec, n] = co_await socket_.async_send(
          asio::buffer(busy_->head.data() + written, busy_->head.size() - written), MSG_MORE,
          kNoThrow);
      if (ec) co_return false;
      written += n;
    }
    co_return true;
  }

  // Sends the span straight from the file to the socket: no copy of it is ever held here, so
  // a client that stops reading costs its socket buffer and nothing more.
  asio::awaitable<bool> sendFileSpan(const FileSpan& span) {
    error_code ec;
    if (!socket_.native_non_blocking()) socket_.native_non_blocking(true, ec);
    if (ec) co_return false;
    auto offset = static_cast<off_t>(span.offset());
    std::uint64_t left = span.length();
    while (left > 0) {
      size_t chunk = left < kSendfileChunk ? static_cast<size_t>(left) : kSendfileChunk;
      ssize_t n = ::sendfile(socket_.native_handle(), span.fd(), &offset, chunk);
      if (n > 0) {
        left -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) {  // the file shrank since its size was taken
        fileCutShort_ = true;
        co_return false;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
      auto [waitEc] = co_await socket_.async_wait(tcp::socket::wait_write, kNoThrow);
      if (waitEc) co_return false;
    }
    co_return true;
  }

  // Answers a request that could not be read, when there is anything to answer.
  asio::awaitable<void> refuse(const error_code& ec) {
    int status = wire::statusForReadError(ec);
    if (status == 0) co_return;
    busy_->request.method.clear();
    wire::errorResponse(status, busy_->response);
    if (co_await writeResponse(false, false)) co_await lingeringClose();
  }

  // Closes our side and drains what the client still sends for a moment, so that the reply
  // is not lost to a reset while the client is still writing its request.
  asio::awaitable<void> lingeringClose() {
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    asio::steady_timer deadline(co_await asio::this_coro::executor, 2s);
    deadline.async_wait([self = shared_from_this()](error_code timerEc) {
      if (!timerEc) {
        error_code ignored;
        self->socket_.cancel(ignored);
      }
    });
    std::array<char, 4096> sink;
    size_t drained = 0;
    while (drained < size_t{4} * 1024 * 1024) {
      auto [readEc, n] = co_await socket_.async_read_some(asio::buffer(sink), kNoThrow);
      if (readEc) break;
      drained += n;
    }
    deadline.cancel();
    socket_.close(ec);
  }

  // Watching: what moves, under a limit of seconds (0: none).
  static constexpr std::uint64_t kUnmarked = ~std::uint64_t{0};
  enum class Watch : std::uint8_t { Body, Reply };

  void watch(Watch kind, unsigned seconds) {
    if (seconds == 0 || watched_) return;
    watch_ = {.kind = kind, .seconds = seconds, .ticks = 0, .mark = kUnmarked};
    watchNext_ = home_.watched;
    if (watchNext_ != nullptr) watchNext_->watchPrev_ = this;
    watchPrev_ = nullptr;
    home_.watched = this;
    watched_ = true;
  }

  void unwatch() {
    if (!watched_) return;
    if (watchPrev_ != nullptr) {
      watchPrev_->watchNext_ = watchNext_;
    } else {
      home_.watched = watchNext_;
    }
    if (watchNext_ != nullptr) watchNext_->watchPrev_ = watchPrev_;
    watchPrev_ = watchNext_ = nullptr;
    watched_ = false;
  }

  // Bytes moved so far, as the kernel counts them: received for a body, acknowledged by the
  // client for a reply (what sits in the socket's buffer has not reached it).
  std::uint64_t progress() {
    auto counts = tcpProgress(socket_.native_handle());
    if (!counts) return 0;
    return watch_.kind == Watch::Body ? counts->received : counts->acked;
  }

  // Ends a transfer that does not move: what waits on the socket fails, and the coroutine ends.
  void cut() {
    unwatch();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  IoLoop& home_;
  unsigned homeIndex_;
  ServerState& server_;
  const Router& router_;
  const ServerLimits& limits_;
  std::optional<PeerAddress> countedAs_;
  std::string remote_;
  struct {
    Watch kind = Watch::Body;
    unsigned seconds = 0;
    unsigned ticks = 0;
    std::uint64_t mark = kUnmarked;  // progress() when the current window began
  } watch_;
  Connection* watchPrev_ = nullptr;
  Connection* watchNext_ = nullptr;
  Connection* allPrev_ = nullptr;
  Connection* allNext_ = nullptr;
  bool watched_ = false;
  std::chrono::steady_clock::time_point idleUntil_{};  // while waiting for a request
  // What serving takes (buffers, the request, the reply); only while a request is served or
  // buffered, so that an idle connection is its socket, this object and one pending wait.
  struct Busy {
    Busy(const asio::any_io_executor& executor, size_t unparsedLimit)
        : buffer(unparsedLimit), linger(executor) {}
    beast::flat_buffer buffer;
    Request request;
    Response response;
    std::string head;
    asio::steady_timer linger;
    std::chrono::steady_clock::time_point lastActive;
    bool lingerArmed = false;
    bool lingering = false;
    const std::string* routeName = nullptr;  // what the metrics count the request under
  };
  std::unique_ptr<Busy> busy_;
  // Apart, so that a connection without a time limit does not carry a timer.
  std::unique_ptr<asio::steady_timer> deadline_;
  bool fileCutShort_ = false;
  bool answered_ = false;     // kept open after a reply: a stop closes it while it waits
  unsigned char served_ = 0;  // requests answered, counted up to 2
};

struct ParsedAddress {
  std::string host;
  unsigned short port = 0;
};

std::expected<ParsedAddress, std::string> parseAddress(const std::string& address) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return std::unexpected("missing port in address");
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.starts_with("[")) {
    if (!host.ends_with("]")) return std::unexpected("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::unexpected("too many colons in address");
  } else if (host.find_first_of("[]") != std::string::npos) {
    return std::unexpected("unexpected '[' or ']' in address");
  }
  ParsedAddress parsed{host, 0};
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
      return std::unexpected("unknown port " + port);
    }
    parsed.port = static_cast<unsigned short>(value);
  }
  return parsed;
}

std::expected<tcp::endpoint, std::string> resolveEndpoint(asio::io_context& io,
                                                          const ParsedAddress& address) {
  if (address.host.empty()) return tcp::endpoint(tcp::v6(), address.port);
  error_code ec;
  auto literal = asio::ip::make_address(address.host, ec);
  if (!ec) return tcp::endpoint(literal, address.port);
  tcp::resolver resolver(io);
  auto results = resolver.resolve(address.host, std::to_string(address.port),
                                  tcp::resolver::numeric_service, ec);
  if (ec) return std::unexpected("lookup " + address.host + ": " + ec.message());
  std::optional<tcp::endpoint> chosen;
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return entry.endpoint();
    if (!chosen) chosen = entry.endpoint();
  }
  if (!chosen) return std::unexpected("lookup " + address.host + ": no such host");
  return *chosen;
}

std::expected<void, std::string> openAcceptor(tcp::acceptor& acceptor,
                                              const tcp::endpoint& endpoint, bool dualStack) {
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return std::unexpected("socket: " + ec.message());
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (dualStack) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return std::unexpected("bind: " + ec.message());
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("listen: " + ec.message());
  return {};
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
template <typename Socket>
bool admit(ServerState& server, const Socket& socket, std::optional<PeerAddress>& countedAs) {
  if (server.open.fetch_add(1, std::memory_order_relaxed) >= server.mostOpen &&
      server.mostOpen > 0) {
    server.open.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  const ServerLimits& limits = server.limits;
  if (limits.maxConnectionsPerClient == 0) return true;
  std::optional<PeerAddress> peer = peerOf(socket);
  if (!peer || (limits.isProxy && limits.isProxy(*peer))) return true;
  if (!server.perClient.open(*peer)) {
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
  if (!opened && parsed->host.empty()) {
    // No IPv6 on this machine: every IPv4 address instead.
    acceptor = tcp::acceptor(io);
    opened = openAcceptor(acceptor, tcp::endpoint(tcp::v4(), parsed->port), false);
  }
  if (!opened) return std::unexpected(prefix + opened.error());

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
                                     describe(std::current_exception()) + "; connection closed");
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
                               describe(thrown) + "; accepting again");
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
    error_code ignored;
    acceptor.non_blocking(true, ignored);
    for (int taken = 0; taken < asio::socket_base::max_listen_connections; ++taken) {
      unsigned target = leastBusyLoop();
      error_code ec;
      tcp::socket socket = acceptor.accept(loops[target].loop, ec);
      if (ec == asio::error::connection_aborted) continue;  // that client has gone already
      if (ec) break;                                        // would_block: nothing is left
      handOff(std::move(socket), target);
    }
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
              Connection::checkProgress(ioLoop);
            }
          },
          asio::detached);
    }
  }

  asio::io_context& housekeeping = workers.all()[0].loop;
  asio::co_spawn(
      housekeeping,
      [&housekeeping]() -> asio::awaitable<void> {
        asio::steady_timer tick(housekeeping);
        for (;;) {
          tick.expires_after(kTrimInterval);
          auto [ec] = co_await tick.async_wait(kNoThrow);
          if (ec) co_return;
          if (releasedSinceTrim.exchange(0, std::memory_order_relaxed) > 0) malloc_trim(0);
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
