// The router: exact method-and-path routes, one static mount, an ordered middleware chain,
// trailing-slash redirects and the 404 road.
//
// Built during start-up on one thread, then only read: dispatch is safe for concurrent use.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/context.h"
#include "http/static_files.h"

namespace http {

// A middleware runs before the handler; returning false stops the chain.
using Middleware = std::function<bool(Context&)>;
using Handler = std::function<void(Context&)>;

// Where a handler runs: inline on the connection's I/O thread, or on a worker for work that
// blocks or burns CPU. Worker is for the database and hashing; PageWorker, a pool of its own,
// for pages that only burn CPU (drawing), so that they never wait behind a blocked database or
// a crowd of hashes.
enum class RunOn { IoThread, Worker, PageWorker };

class Router {
 public:
  struct Route {
    Handler handler;
    RunOn runOn;
    std::string name;  // "GET /signup", for the metrics
  };

  // Serves GET and HEAD of "<prefix>/..." from root. Requests under the mount run no
  // middleware.
  void mountStatic(std::string prefix, std::string root);
  // Reads and compresses the static mount's small files into memory now, for start-up
  // (StaticFiles::keepAhead); nothing when nothing is mounted.
  void keepStaticAhead() const;
  // Reads them again in the background and puts the new copies in place of the old
  // (StaticFiles::renewKeptCopies). Safe while requests are served.
  void renewStaticCopies() const;
  // Appended to the chain of every routed and unmatched request.
  void use(Middleware middleware);
  void add(const std::string& method, const std::string& path, Handler handler,
           RunOn runOn = RunOn::IoThread);

  // What the router will do with a request; cheap, so the server can ask before choosing a
  // thread.
  struct Resolution {
    enum class Kind { Route, Static, Redirect, NotFound } kind;
    const Route* route = nullptr;
    std::string location;  // for Redirect
  };
  Resolution resolve(const Request& request) const;
  // Where the handler of a resolved request runs (IoThread for everything but routes).
  RunOn runsOn(const Resolution& resolution) const;

  // Runs the request to its reply according to resolution, which this router's resolve gave
  // for this request.
  void dispatch(const Resolution& resolution, const Request& request, Response& response) const;
  // resolve + dispatch.
  void handle(const Request& request, Response& response) const;

 private:
  void runChain(Context& ctx, const Handler* handler) const;
  bool hasRoute(const std::string& method, const std::string& path) const;

  std::unordered_map<std::string, Route> routes_;  // key: method + ' ' + path
  std::vector<Middleware> middlewares_;
  std::unique_ptr<StaticFiles> static_;
  std::string staticPrefix_;  // "/static"
};

}  // namespace http
