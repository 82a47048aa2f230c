#include "accounts/handlers.h"
#include "accounts/request_body.h"
#include "credentials/password_hash.h"
#include "http/reply.h"
#include "log.h"

namespace accounts {
namespace {

// Everything after the handle is open; the caller closes it whatever happens here.
void logIn(http::Context& ctx, const RequestBody& body, const std::optional<std::string>& username,
           const Guard& guard, credentials::Handle& handle) {
  if (!username) return http::invalidJsonReply(ctx);

  auto stored = handle.lookup(*username);
  if (!stored) {
    console::errorLine("[ERROR] Failed to query database in /api/login at", stored.error());
    return http::textReply(ctx, 500, "Failed to query database");
  }
  const std::optional<std::string>& found = *stored;
  if (!found) return http::textReply(ctx, 401, "Invalid username");
  const std::string& hash = *found;

  // Read only now: an unknown user costs no hashing and needs no password field.
  std::optional<std::string> password = body.text("password");
  if (!password) return http::invalidJsonReply(ctx);
  if (!credentials::verifyBcrypt(hash, *password)) {
    return http::textReply(ctx, 403, "Password is incorrect");
  }
  guard.forgiveLogin(*username);
  http::jsonReply(ctx, 200, {{"password", hash}});
}

}  // namespace

void handleLogin(http::Context& ctx, const Guard& guard, const credentials::Store& database) {
  if (!guard.admit(ctx, Guard::Limit::Login)) return;
  std::optional<RequestBody> body = RequestBody::decode(ctx.request.body);
  if (!body) return http::invalidJsonReply(ctx);
  // The name's own limit comes before the database is even opened.
  std::optional<std::string> username = body->text("username");
  if (username && !guard.admitLogin(ctx, *username)) return;
  credentials::Handle handle = database.get_db_connection();
  logIn(ctx, *body, username, guard, handle);
  closeDatabase(ctx, handle, "[ERROR] Failed to defer database connection at");
}

}  // namespace accounts
