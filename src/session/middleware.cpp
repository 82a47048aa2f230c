/*
 * Gives each request a lazily decoded view of its session cookie. The middleware puts an Accessor
 * into the request's context, sessionOf fetches it from there, and values() decodes the cookie on
 * first use. Changes stay in memory until save encodes the whole map into a header, so a handler
 * that changes the session must call save on its response.
 */
#include "session/middleware.h"

#include <ctime>
#include <memory>

#include "log.h"

namespace session {
namespace {

std::int64_t now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

Values& Accessor::values() {
  if (values_) return *values_;
  // Filled before decoding, so a missing or refused cookie leaves an empty session and is not
  // decoded or logged again by later calls.
  values_.emplace();
  if (std::optional<std::string> cookie = request_->cookie(name_)) {
    std::int64_t savedAt = 0;
    auto decoded = store_->decode(name_, *cookie, now(), &savedAt);
    if (decoded) {
      values_ = std::move(*decoded);
      savedAt_ = savedAt;
    } else {
      console::sessionError(decoded.error());
    }
  }
  return *values_;
}

std::optional<std::string> Accessor::get(std::string_view key) {
  Values& all = values();
  auto it = all.find(std::string(key));
  if (it == all.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> Accessor::savedAt() {
  values();
  return savedAt_;
}

void Accessor::set(std::string_view key, std::string_view value) {
  values()[std::string(key)] = value;
  changed_ = true;
}

void Accessor::erase(std::string_view key) {
  values().erase(std::string(key));
  changed_ = true;
}

void Accessor::setOptions(const CookieOptions& options) {
  options_ = options;
  changed_ = true;
}

std::expected<void, std::string> Accessor::save(http::Response& response) {
  if (!changed_) return {};
  std::int64_t time = now();
  auto value = store_->encode(name_, values(), time);
  if (!value) return std::unexpected(value.error());
  response.addHeader("Set-Cookie", setCookieHeader(name_, *value, options_, time));
  changed_ = false;
  return {};
}

http::Middleware sessionMiddleware(std::string name, const Store& store) {
  // The accessor keeps only a view of the name, so the string is shared by the copies of the
  // returned function and must outlive the accessors.
  auto owned = std::make_shared<const std::string>(std::move(name));
  return [owned, &store](http::Context& ctx) {
    ctx.session = std::make_shared<Accessor>(store, *owned, ctx.request);
    return true;
  };
}

Accessor& sessionOf(http::Context& ctx) {
  // Throws std::bad_any_cast when the middleware has not run for this request.
  return *std::any_cast<std::shared_ptr<Accessor>&>(ctx.session);
}

}  // namespace session
