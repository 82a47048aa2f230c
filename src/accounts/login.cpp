#include "accounts/events.h"
#include "accounts/flows.h"
#include "accounts/handlers.h"
#include "accounts/request_body.h"
#include "credentials/password_hash.h"
#include "http/reply.h"
#include "log.h"
#include "metrics/metrics.h"
#include "text/ascii.h"

namespace accounts {
namespace {

using LoginAnswer = std::function<void(LoginResult, const std::string&)>;

// Everything after the handle is open; the caller closes it whatever happens here.
void logIn(http::Context& ctx, const FieldReader& field, const std::optional<std::string>& username,
           const Guard& guard, state::Budget& budget, const Guard::LoginCharge& charge,
           credentials::Handle& handle, const LoginAnswer& answer) {
  static const std::string kNone;
  if (!username) return answer(LoginResult::MissingField, kNone);

  auto stored = handle.lookup(*username);
  if (!stored) {
    metrics::service().databaseErrors.with("/api/login").add();
    console::errorLine("[ERROR] Failed to query database in /api/login at", stored.error());
    return answer(LoginResult::QueryFailed, kNone);
  }
  const std::optional<std::string>& found = *stored;
  if (!found) return answer(LoginResult::UnknownUser, kNone);
  const std::string& hash = *found;

  // Read only now: an unknown user costs no hashing and needs no password field.
  std::optional<std::string> password = field("password");
  if (!password) return answer(LoginResult::MissingField, kNone);
  if (!credentials::verifyBcrypt(hash, *password)) {
    return answer(LoginResult::WrongPassword, kNone);
  }
  guard.forgiveLogin(budget, charge);
  guard.rememberDevice(ctx, *username, charge);
  metrics::service().logins.with("logged in").add();
  answer(LoginResult::LoggedIn, hash);
}

}  // namespace

std::optional<std::string> usernameOf(const FieldReader& field) {
  std::optional<std::string> username = field("username");
  if (username) *username = ascii::lowered(*username);
  return username;
}

void checkLogin(http::Context& ctx, const Guard& guard, state::Budget& budget,
                const FieldReader& field, const credentials::Store& database,
                const LoginAnswer& answer, const Guard::Refusal& refuse) {
  // The name's own limits come before the database is even opened.
  std::optional<std::string> username = usernameOf(field);
  Guard::LoginCharge charge;
  if (username) {
    std::optional<Guard::LoginCharge> admitted = guard.admitLogin(ctx, budget, *username, refuse);
    if (!admitted) return;
    charge = std::move(*admitted);
  }
  credentials::Handle handle = database.get_db_connection();
  logIn(ctx, field, username, guard, budget, charge, handle,
        [&](LoginResult result, const std::string& storedValue) {
          if (result == LoginResult::UnknownUser || result == LoginResult::WrongPassword) {
            logEvent(Event::LoginFailed, clientText(guard, ctx.request), username.value_or(""),
                     result == LoginResult::UnknownUser ? "unknown user" : "wrong password");
          }
          answer(result, storedValue);
        });
  closeDatabase(ctx, handle, "[ERROR] Failed to defer database connection at");
}

void handleLogin(http::Context& ctx, const Guard& guard, const credentials::Store& database,
                 const LoginMark& mark) {
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Login)) return;
  std::optional<RequestBody> body = RequestBody::decode(ctx.request.body);
  if (!body) return http::invalidJsonReply(ctx);
  checkLogin(ctx, guard, budget, fieldsOf(*body), database,
             [&](LoginResult result, const std::string& storedValue) {
               switch (result) {
                 case LoginResult::MissingField:
                   return http::invalidJsonReply(ctx);
                 case LoginResult::QueryFailed:
                   return http::textReply(ctx, 500, "Failed to query database");
                 case LoginResult::UnknownUser:
                   return http::textReply(ctx, 401, "Invalid username");
                 case LoginResult::WrongPassword:
                   return http::textReply(ctx, 403, "Password is incorrect");
                 case LoginResult::LoggedIn:
                   // The account page then names its user at once, as after a form's log-in.
                   mark.set(ctx, *usernameOf(fieldsOf(*body)));
                   return http::jsonReply(ctx, 200, {{"password", storedValue}});
               }
             });
}

}  // namespace accounts
