#include "accounts/handlers.h"
#include "accounts/request_body.h"
#include "credentials/password_hash.h"
#include "http/reply.h"
#include "log.h"

namespace accounts {
namespace {

void deleteAccount(http::Context& ctx, const RequestBody& body, credentials::Handle& handle) {
  std::optional<std::string> username = body.text("username");
  if (!username) return http::invalidJsonReply(ctx);
  std::optional<std::string> password = body.text("password");
  if (!password) return http::invalidJsonReply(ctx);

  auto changes = handle.remove(*username, *password);
  if (!changes) {
    console::errorLine("[ERROR] Failed to query database in /api/deleteacct at", changes.error());
    return http::textReply(ctx, 500, "Failed to query database");
  }
  auto rows = changes->rowsAffected();
  if (!rows) {
    console::errorLine("[ERROR] Failed to get rows affected in /api/deleteacct at", rows.error());
    return http::textReply(ctx, 500, "Failed to get rows affected");
  }
  if (*rows == 0) return http::textReply(ctx, 401, "Invalid username or password");
  http::textReply(ctx, 200, "Success");
}

void changePassword(http::Context& ctx, const RequestBody& body, credentials::Handle& handle) {
  std::optional<std::string> newpass = body.text("newpass");
  if (!newpass) return http::invalidJsonReply(ctx);

  // Hashed before the names are even read: the statement itself decides whether they match.
  auto newValue = credentials::computeBcrypt(10, *newpass);
  if (!newValue) {
    console::errorLineNoColon("[ERROR] Failed to hash password in /api/changepass at",
                              newValue.error());
    return http::textReply(ctx, 500, "Failed to hash password");
  }

  std::optional<std::string> username = body.text("username");
  if (!username) return http::invalidJsonReply(ctx);
  std::optional<std::string> password = body.text("password");
  if (!password) return http::invalidJsonReply(ctx);

  auto changes = handle.update(*newValue, *username, *password);
  if (!changes) {
    console::errorLine("[ERROR] Failed to query database in /api/changepass at", changes.error());
    return http::textReply(ctx, 500, "Failed to query database");
  }
  auto rows = changes->rowsAffected();
  if (!rows) {
    console::errorLine("[ERROR] Failed to get rows affected in /api/changepass at", rows.error());
    return http::textReply(ctx, 500, "Failed to get rows affected");
  }
  if (*rows == 0) return http::textReply(ctx, 401, "Invalid username or password");
  http::jsonReply(ctx, 200, {{"password", *newValue}});
}

}  // namespace

void handleDeleteAccount(http::Context& ctx) {
  std::optional<RequestBody> body = RequestBody::decode(ctx.request.body);
  if (!body) return http::invalidJsonReply(ctx);
  credentials::Handle handle = credentials::get_db_connection();
  deleteAccount(ctx, *body, handle);
  closeDatabase(ctx, handle, "[ERROR] Failed to defer database connection in /api/deleteacct at");
}

void handleChangePassword(http::Context& ctx) {
  std::optional<RequestBody> body = RequestBody::decode(ctx.request.body);
  if (!body) return http::invalidJsonReply(ctx);
  credentials::Handle handle = credentials::get_db_connection();
  changePassword(ctx, *body, handle);
  closeDatabase(ctx, handle, "[ERROR] Failed to defer database connection in /api/changepass at");
}

}  // namespace accounts
