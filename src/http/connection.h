// One accepted connection. It waits for a request with one pending wait and no buffers; then a
// coroutine reads the request, runs its handler, writes the reply and serves what else the
// client has sent, and ends, freeing its buffers.
//
// Made, served and dropped on its I/O loop's thread, and touched by that thread only. Shared by
// what waits on it; the last to let go closes the socket, and the connection counts itself out
// of its loop and server.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "http/asio_use.h"
#include "http/linger.h"
#include "http/progress_watch.h"
#include "http/reply_writer.h"
#include "http/request.h"
#include "http/request_deadlines.h"
#include "http/response.h"
#include "http/server_state.h"

namespace http {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // home is server's loop homeIndex, whose thread makes the connection; countedAs: the peer the
  // per-client count holds this connection under, if it does. The acceptor has counted it in.
  Connection(tcp::socket socket, IoLoop& home, unsigned homeIndex, ServerState& server,
             std::optional<PeerAddress> countedAs);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // When the server stops, on each loop's thread: a connection waiting for its next request
  // closes now, one that has not sent its first yet has a moment for it, one that lingers after
  // its reply stops waiting and closes, and one that serves a request closes after its reply.
  static void drain(IoLoop& loop);

  // Waits for the first bytes of a request without a coroutine, so that waiting costs one
  // pending operation; the coroutine that serves lives only while there are requests.
  // The idle limit goes on counting through the header block of the request that ends it.
  void awaitRequest();

 private:
  // Serves requests while the client has some buffered or sent, then goes back to waiting
  // with nothing held.
  asio::awaitable<void> serve();
  // Reads, answers and writes one request; false when the connection is done. Its own frame
  // (the parser, the message) lives only while a request is being served.
  asio::awaitable<bool> serveOne();
  // Runs the router; false when the request gets no reply (its handler failed, or its client
  // went away while it waited for a worker).
  asio::awaitable<bool> dispatch();
  // Writes the reply under the write time limit.
  asio::awaitable<Sent> writeResponse(bool keepAlive, bool http10);
  // Answers a request that could not be read, when there is anything to answer.
  asio::awaitable<void> refuse(const error_code& ec);
  // Whatever escaped serving (the parser, an allocation) ends this connection alone.
  void fail(const std::exception_ptr& failure);

  // The peer as the log lines name it: "192.0.2.1:5000"; "::ffff:192.0.2.1:5000" on a
  // dual-stack listener; empty when the socket reported none.
  std::string remoteText() const;
  std::string remoteAddressText() const;  // the same without the port

  // What serving takes (buffers, the request, the reply); only while a request is served or
  // buffered, so that an idle connection is its socket, this object and one pending wait.
  struct Busy {
    explicit Busy(size_t unparsedLimit) : buffer(unparsedLimit) {}
    boost::beast::flat_buffer buffer;
    Request request;
    Response response;
    std::string head;
    std::shared_ptr<Linger> linger;          // made when the connection first lingers
    const std::string* routeName = nullptr;  // what the metrics count the request under
  };

  tcp::socket socket_;
  IoLoop& home_;
  ServerState& server_;
  std::optional<tcp::endpoint> remote_;
  std::optional<PeerAddress> countedAs_;
  ProgressWatch watch_;
  RequestDeadlines deadlines_;
  Connection* allPrev_ = nullptr;  // in home_.all
  Connection* allNext_ = nullptr;
  std::unique_ptr<Busy> busy_;
  unsigned homeIndex_;
  bool answered_ = false;     // kept open after a reply: a stop closes it while it waits
  unsigned char served_ = 0;  // requests answered, counted up to 2
};

}  // namespace http
