#include "http/connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <utility>

#include "http/access_log.h"
#include "http/failure_text.h"
#include "http/handler_dispatch.h"
#include "http/listener.h"
#include "http/request_reader.h"
#include "http/wire.h"
#include "log.h"
#include "metrics/metrics.h"
#include "metrics/reply_count.h"

namespace http {
namespace {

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

}  // namespace

Connection::Connection(tcp::socket socket, IoLoop& home, unsigned homeIndex, ServerState& server,
                       std::optional<PeerAddress> countedAs)
    : socket_(std::move(socket)),
      home_(home),
      server_(server),
      countedAs_(countedAs),
      watch_(socket_),
      homeIndex_(homeIndex) {
  error_code ec;
  auto endpoint = socket_.remote_endpoint(ec);
  if (!ec) remote_ = endpoint;
  // Without it a reply's last segment may wait for the client's acknowledgement of the one
  // before; the connection serves all the same, so a refusal is no reason to close it.
  socket_.set_option(tcp::no_delay(true), ec);
  allNext_ = home_.all;
  if (allNext_ != nullptr) allNext_->allPrev_ = this;
  home_.all = this;
  metrics::service().openConnections.fetch_add(1, std::memory_order_relaxed);
}

Connection::~Connection() {
  watch_.stop();
  if (allPrev_ != nullptr) {
    allPrev_->allNext_ = allNext_;
  } else {
    home_.all = allNext_;
  }
  if (allNext_ != nullptr) allNext_->allPrev_ = allPrev_;
  server_.releasedSinceTrim.fetch_add(1, std::memory_order_relaxed);
  if (countedAs_) server_.perClient.close(*countedAs_);
  server_.open.fetch_sub(1, std::memory_order_relaxed);
  metrics::service().openConnections.fetch_sub(1, std::memory_order_relaxed);
  home_.connections.fetch_sub(1, std::memory_order_relaxed);
}

void Connection::drain(IoLoop& loop) {
  for (Connection* c = loop.all; c != nullptr;) {
    Connection* next = c->allNext_;
    if (!c->busy_) {
      if (c->answered_) {
        error_code ignored;
        c->socket_.close(ignored);
      } else {
        c->deadlines_.stopping(c->socket_);
      }
    } else if (c->busy_->linger && c->busy_->linger->waiting()) {
      c->busy_->linger->stop();
    }
    c = next;
  }
}

void Connection::awaitRequest() {
  const bool draining = server_.draining.load(std::memory_order_relaxed);
  if (draining && answered_) {
    error_code ignored;
    socket_.close(ignored);
    return;
  }
  deadlines_.awaitingRequest(socket_, server_.limits.idleTimeout);
  if (draining) deadlines_.stopping(socket_);
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
    if (ec) {
      self->deadlines_.cancel();
      return;
    }
    asio::co_spawn(
        self->socket_.get_executor(), [self]() { return self->serve(); },
        [self](const std::exception_ptr& failure) {
          if (failure) self->fail(failure);
        });
  });
}

asio::awaitable<void> Connection::serve() {
  if (!busy_) {
    busy_ = std::make_unique<Busy>(wire::unparsedLimit(server_.limits));
    if (remote_) busy_->request.peer = peerAddressOf(*remote_);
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
    if (!busy_->linger) busy_->linger = std::make_shared<Linger>(socket_);
    error_code waitEc = co_await busy_->linger->awaitNext();
    if (!waitEc) continue;
    if (waitEc != asio::error::operation_aborted) co_return;
    break;
  }
  busy_.reset();
  server_.releasedSinceTrim.fetch_add(1, std::memory_order_relaxed);
  awaitRequest();
}

asio::awaitable<bool> Connection::serveOne() {
  const ServerLimits& limits = server_.limits;
  wire::Parser parser;
  wire::applyLimits(parser, limits);

  wire::Progress progress;
  deadlines_.headerBegins(socket_, limits);
  error_code headerEc =
      co_await readRequest(socket_, busy_->buffer, parser, progress, true, limits);
  deadlines_.cancel();
  if (headerEc) {
    co_await refuse(headerEc);
    co_return false;
  }
  if (int status = wire::framingRefusal(parser); status != 0) {
    // The body's length or the request's host cannot be trusted: answer and close
    // without reading further, so nothing after it is taken for a next request.
    busy_->request.method.clear();
    wire::errorResponse(status, busy_->response);
    if (co_await writeResponse(false, false) == Sent::Whole) {
      co_await lingeringClose(socket_, shared_from_this());
    }
    co_return false;
  }
  if (wire::expectsContinue(parser.get()) && !parser.is_done()) {
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(wire::kContinue), kNoThrow);
    (void)n;
    if (ec) co_return false;
  }
  if (!parser.is_done()) {
    watch_.start(home_.watched, ProgressWatch::Kind::Body, limits.bodyTimeout);
    error_code bodyEc =
        co_await readRequest(socket_, busy_->buffer, parser, progress, false, limits);
    watch_.stop();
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
    co_await lingeringClose(socket_, shared_from_this());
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
  Sent sent = co_await writeResponse(keepAlive, http10);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  metrics::countReply(busy_->routeName, busy_->response.status(), seconds);
  if (limits.accessLog) logRequest(busy_->request, busy_->response, seconds, remoteAddressText());
  if (sent != Sent::Whole) {
    // Fewer bytes went out than the head promised: the client sees the connection end
    // early, after what was sent, rather than a reply run into the next one.
    if (sent == Sent::FileCutShort) co_await lingeringClose(socket_, shared_from_this());
    co_return false;
  }
  if (!keepAlive) {
    co_await lingeringClose(socket_, shared_from_this());
    co_return false;
  }
  co_return true;
}

asio::awaitable<bool> Connection::dispatch() {
  Router::Resolution resolution = server_.router.resolve(busy_->request);
  busy_->routeName = routeNameOf(resolution);
  HandlerOutcome outcome = co_await runHandler(server_, homeIndex_, socket_.native_handle(),
                                               resolution, busy_->request, busy_->response);
  if (outcome.clientGone) co_return false;
  if (outcome.failure) {
    console::stderrErrorLine("[ERROR] Handler for " + busy_->request.method + " " +
                                 busy_->request.path + " from " + remoteText() + " failed at",
                             failureText(outcome.failure) + "; connection closed without a reply");
    co_return false;
  }
  co_return true;
}

asio::awaitable<Sent> Connection::writeResponse(bool keepAlive, bool http10) {
  watch_.start(home_.watched, ProgressWatch::Kind::Reply, server_.limits.writeTimeout);
  Sent sent =
      co_await writeReply(socket_, busy_->request, busy_->response, busy_->head, keepAlive, http10);
  watch_.stop();
  co_return sent;
}

asio::awaitable<void> Connection::refuse(const error_code& ec) {
  int status = wire::statusForReadError(ec);
  if (status == 0) co_return;
  busy_->request.method.clear();
  wire::errorResponse(status, busy_->response);
  if (co_await writeResponse(false, false) == Sent::Whole) {
    co_await lingeringClose(socket_, shared_from_this());
  }
}

void Connection::fail(const std::exception_ptr& failure) {
  deadlines_.cancel();
  console::stderrErrorLine("[ERROR] Connection from " + remoteText() + " failed at",
                           failureText(failure) + "; connection closed");
  busy_.reset();
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

std::string Connection::remoteText() const {
  if (!remote_) return {};
  return remote_->address().to_string() + ":" + std::to_string(remote_->port());
}

std::string Connection::remoteAddressText() const {
  return remote_ ? remote_->address().to_string() : std::string();
}

}  // namespace http
