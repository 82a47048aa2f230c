// Runs a request's handler where its route says: on the calling I/O thread, or handed to a
// worker of the route's pool and awaited there, so that hashes and database calls never hold up
// an I/O thread and its pages.
//
// One request's call, from its connection's coroutine; the pools are safe for concurrent use.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <exception>

#include "http/request.h"
#include "http/response.h"
#include "http/router.h"

namespace http {

struct ServerState;

// What became of a request's handler.
struct HandlerOutcome {
  bool clientGone = false;     // the client left while it waited for a worker: not run
  std::exception_ptr failure;  // what the handler threw
};

// Runs resolution's handler for request into response. A worker's route goes to the worker of
// the connection's home index when that one is free, else to the least busy. A pool that holds
// all it takes, or a wait past the queue's time limit, answers 503 "Server busy" instead. fd is
// the connection's socket: a client that has gone by the time a worker is free is not served.
boost::asio::awaitable<HandlerOutcome> runHandler(ServerState& server, unsigned home, int fd,
                                                  const Router::Resolution& resolution,
                                                  Request& request, Response& response);

}  // namespace http
