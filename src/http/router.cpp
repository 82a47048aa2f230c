/*
 * Resolves a request to a route, the static mount, a redirect or a 404, then carries that decision
 * out. The two steps are separate so that the caller can pick a thread in between with runsOn.
 * Middlewares run for routes and the 404 only. A resolution points into the route table, so the
 * router must outlive it.
 */
#include "http/router.h"

#include <cassert>

#include "http/location.h"

namespace http {
namespace {

std::string routeKey(std::string_view method, std::string_view path) {
  std::string key;
  key.reserve(method.size() + 1 + path.size());
  key += method;
  key += ' ';
  key += path;
  return key;
}

}  // namespace

void Router::mountStatic(std::string prefix, std::string root) {
  // Must be set first: the next statement passes staticPrefix_, and prefix is moved from here.
  staticPrefix_ = std::move(prefix);
  // Files up to 1 MiB are kept in memory: the site's CSS, scripts and images, not downloads.
  static_ = std::make_unique<StaticFiles>(std::move(root), staticPrefix_, size_t{1024} * 1024);
}

void Router::use(Middleware middleware) {
  middlewares_.push_back(std::move(middleware));
}

void Router::add(const std::string& method, const std::string& path, Handler handler, RunOn runOn) {
  // A second add for the same method and path replaces the first route.
  routes_[routeKey(method, path)] = Route{std::move(handler), runOn, method + " " + path};
}

bool Router::hasRoute(const std::string& method, const std::string& path) const {
  if (static_ && (method == "GET" || method == "HEAD") && path.starts_with(staticPrefix_ + "/")) {
    return true;
  }
  return routes_.contains(routeKey(method, path));
}

Router::Resolution Router::resolve(const Request& request) const {
  const std::string& path = request.path;
  // An exact route wins over the static mount, even for a path beneath its prefix.
  if (auto it = routes_.find(routeKey(request.method, path)); it != routes_.end()) {
    return {Resolution::Kind::Route, &it->second, {}};
  }
  if (static_ && (request.method == "GET" || request.method == "HEAD") &&
      path.size() > staticPrefix_.size() && path.starts_with(staticPrefix_) &&
      path[staticPrefix_.size()] == '/') {
    return {Resolution::Kind::Static, nullptr, {}};
  }
  // Tries the path with its trailing slash toggled: "/signup/" redirects to "/signup" if that is
  // routed for the same method. With a mount at "/static", a GET of "/static" goes to "/static/".
  if (path != "/" && !path.empty()) {
    std::string other = path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
    if (!other.empty() && hasRoute(request.method, other)) {
      return {Resolution::Kind::Redirect, nullptr, redirectLocation(other, request.query)};
    }
  }
  return {Resolution::Kind::NotFound, nullptr, {}};
}

void Router::keepStaticAhead() const {
  if (static_) static_->keepAhead();
}

void Router::renewStaticCopies() const {
  if (static_) static_->renewKeptCopies();
}

RunOn Router::runsOn(const Resolution& resolution) const {
  return resolution.kind == Resolution::Kind::Route ? resolution.route->runOn : RunOn::IoThread;
}

void Router::runChain(Context& ctx, const Handler* handler) const {
  for (const Middleware& middleware : middlewares_) {
    // A middleware ends the chain by returning false or by setting aborted; the handler is then
    // skipped too.
    if (!middleware(ctx) || ctx.aborted) return;
  }
  if (handler) (*handler)(ctx);
}

void Router::dispatch(const Resolution& resolution, const Request& request,
                      Response& response) const {
  switch (resolution.kind) {
    case Resolution::Kind::Static:
      assert(static_);
      // With the prefix "/static", "/static/css/a.css" is served as "css/a.css".
      static_->serve(request, std::string_view(request.path).substr(staticPrefix_.size() + 1),
                     response);
      response.commit();
      return;
    case Resolution::Kind::Redirect:
      // 307 makes the client repeat its method and body, which a 301 may turn into a GET; HEAD
      // gets 307 as well.
      response.setStatus(request.method == "GET" ? 301 : 307);
      response.setHeader("Location", resolution.location);
      response.commit();
      return;
    case Resolution::Kind::Route: {
      assert(resolution.route);
      Context ctx(request, response);
      runChain(ctx, &resolution.route->handler);
      // A handler that wrote nothing still yields a reply, with the status set so far (200 by
      // default).
      response.commit();
      return;
    }
    case Resolution::Kind::NotFound: {
      Context ctx(request, response);
      // Set before the chain so that a middleware that commits a reply without choosing a status
      // sends 404.
      response.setStatus(404);
      runChain(ctx, nullptr);
      // A reply committed by a middleware stands; otherwise the status is set again, as the chain
      // may have changed it.
      if (!response.committed()) {
        response.setStatus(404);
        response.setHeader("Content-Type", "text/plain");
        response.write("404 page not found");
      }
      return;
    }
  }
}

void Router::handle(const Request& request, Response& response) const {
  dispatch(resolve(request), request, response);
}

}  // namespace http
