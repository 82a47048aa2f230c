// The credentials database as one request uses it: a handle made at its first use and closed
// when the request's handler is done, after its reply, so that a failing close is appended to
// the reply already written.
#pragma once

#include <optional>
#include <string_view>

#include "credentials/store.h"
#include "http/context.h"

namespace accounts {

// Closes the request's handle after its reply. A failure logs message (with the time and the
// error) and appends "Failed to defer database connection" to the reply already written.
void closeDatabase(http::Context& ctx, credentials::Handle& handle, std::string_view message);

// Lives in the handler's scope, around the flows it calls and its reply; its destructor closes
// the handle, if one was made, with closeDatabase and closeMessage (a literal, that outlives
// it). ctx and store must outlive it. Not thread-safe: one request's.
class RequestDatabase {
 public:
  RequestDatabase(http::Context& ctx, const credentials::Store& store,
                  std::string_view closeMessage)
      : ctx_(ctx), store_(store), closeMessage_(closeMessage) {}
  RequestDatabase(const RequestDatabase&) = delete;
  RequestDatabase& operator=(const RequestDatabase&) = delete;
  ~RequestDatabase() {
    if (handle_) closeDatabase(ctx_, *handle_, closeMessage_);
  }

  // The request's handle, made on the first call.
  credentials::Handle& handle() {
    if (!handle_) handle_.emplace(store_.get_db_connection());
    return *handle_;
  }

  // For a look-up whose handle is closed at once, outside the request's own.
  const credentials::Store& store() const { return store_; }

 private:
  http::Context& ctx_;
  const credentials::Store& store_;
  std::string_view closeMessage_;
  std::optional<credentials::Handle> handle_;
};

}  // namespace accounts
