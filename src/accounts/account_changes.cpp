#include "accounts/handlers.h"
#include "accounts/request_body.h"
#include "credentials/password_hash.h"
#include "http/reply.h"
#include "log.h"

namespace accounts {
namespace {

// The rows a delete or update changed; nullopt once a failure has been logged and answered.
std::optional<std::int64_t> changedRows(
    http::Context& ctx, const std::expected<credentials::Changes, std::string>& changes,
    std::string_view route) {
  if (!changes) {
    console::errorLine("[ERROR] Failed to query database in " + std::string(route) + " at",
                       changes.error());
    http::textReply(ctx, 500, "Failed to query database");
    return std::nullopt;
  }
  auto rows = changes->rowsAffected();
  // Unreachable with SQLite (see Changes), kept for a count that can fail.
  if (!rows) {
    console::errorLine("[ERROR] Failed to get rows affected in " + std::string(route) + " at",
                       rows.error());
    http::textReply(ctx, 500, "Failed to get rows affected");
    return std::nullopt;
  }
  return *rows;
}

void deleteAccount(http::Context& ctx, const RequestBody& body, credentials::Handle& handle) {
  std::optional<std::string> username = body.text("username");
  if (!username) return http::invalidJsonReply(ctx);
  std::optional<std::string> password = body.text("password");
  if (!password) return http::invalidJsonReply(ctx);

  std::optional<std::int64_t> rows =
      changedRows(ctx, handle.remove(*username, *password), "/api/deleteacct");
  if (!rows) return;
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

  std::optional<std::int64_t> rows =
      changedRows(ctx, handle.update(*newValue, *username, *password), "/api/changepass");
  if (!rows) return;
  if (*rows == 0) return http::textReply(ctx, 401, "Invalid username or password");
  http::jsonReply(ctx, 200, {{"password", *newValue}});
}

}  // namespace

void handleDeleteAccount(http::Context& ctx, const Guard& guard,
                         const credentials::Store& database) {
  if (!guard.admit(ctx, Guard::Limit::Login)) return;
  std::optional<RequestBody> body = RequestBody::decode(ctx.request.body);
  if (!body) return http::invalidJsonReply(ctx);
  credentials::Handle handle = database.get_db_connection();
  deleteAccount(ctx, *body, handle);
  closeDatabase(ctx, handle, "[ERROR] Failed to defer database connection in /api/deleteacct at");
}

void handleChangePassword(http::Context& ctx, const Guard& guard,
                          const credentials::Store& database) {
  if (!guard.admit(ctx, Guard::Limit::Login)) return;
  std::optional<RequestBody> body = RequestBody::decode(ctx.request.body);
  if (!body) return http::invalidJsonReply(ctx);
  credentials::Handle handle = database.get_db_connection();
  changePassword(ctx, *body, handle);
  closeDatabase(ctx, handle, "[ERROR] Failed to defer database connection in /api/changepass at");
}

}  // namespace accounts
