/*
 * Closes a request's database handle; success leaves the reply alone, while a failure is logged
 * before the 500 is written.
 */
#include "accounts/request_database.h"

#include "http/reply.h"
#include "log.h"

namespace accounts {

void closeDatabase(http::Context& ctx, credentials::Handle& handle, std::string_view message) {
  auto closed = handle.close();
  if (closed) return;
  console::errorLine(message, closed.error());
  http::textReply(ctx, 500, "Failed to defer database connection");
}

}  // namespace accounts
