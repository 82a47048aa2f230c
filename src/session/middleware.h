// The session middleware and the per-request session accessor.
//
// The accessor belongs to one request. It reads the request's cookie on its first use only,
// so a route whose handler never asks for the session never verifies (or reports) a cookie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/router.h"
#include "session/store.h"

namespace session {

class Accessor {
 public:
  Accessor(const Store& store, std::string_view name, const http::Request& request)
      : store_(&store), name_(name), request_(&request), options_(store.defaults()) {}

  std::optional<std::string> get(std::string_view key);
  void set(std::string_view key, std::string_view value);
  void erase(std::string_view key);
  // For this request's save only; the next request starts from the store's defaults.
  void setOptions(const CookieOptions& options);
  // The store's default attributes (HttpOnly, and Secure with Config.securecookies): the
  // start for this cookie's own options and for any other cookie a handler sets.
  const CookieOptions& defaults() const { return store_->defaults(); }
  // When the request's cookie was saved (Unix seconds); nullopt without a cookie that verifies.
  std::optional<std::int64_t> savedAt();

  // Nothing to do while unchanged. Otherwise writes the whole session into a new cookie value
  // and adds its Set-Cookie header to response; on failure adds nothing.
  std::expected<void, std::string> save(http::Response& response);

 private:
  Values& values();

  const Store* store_;
  std::string_view name_;
  const http::Request* request_;
  CookieOptions options_;
  std::optional<Values> values_;  // loaded on first use
  std::optional<std::int64_t> savedAt_;
  bool changed_ = false;
};

// Attaches an accessor for the cookie name and store to every request it sees. store must
// outlive the router.
http::Middleware sessionMiddleware(std::string name, const Store& store);

// The request's accessor, attached by the middleware.
Accessor& sessionOf(http::Context& ctx);

}  // namespace session
