/*
 * Checks a user name and password against a stored bcrypt hash and answers a JSON log-in.
 * handleLogin passes the request through the guard, decodes the body and gives checkLogin a field
 * reader; checkLogin folds the name, has the guard admit it and then lets logIn query the database
 * and compare. When checkLogin returns nothing, the guard did not admit the name, and handleLogin
 * adds no reply of its own.
 */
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

// Only a match returns the stored hash; every earlier way out leaves that value empty.
// forgiveLogin and rememberDevice run after the hash has matched, so a wrong password leaves the
// charge standing.
LoginOutcome logIn(http::Context& ctx, const FieldReader& field,
                   const std::optional<std::string>& username, const Guard& guard,
                   state::Budget& budget, const Guard::LoginCharge& charge,
                   credentials::Handle& handle) {
  if (!username) return {LoginResult::MissingField, {}};

  auto stored = handle.lookup(*username);
  if (!stored) {
    metrics::service().databaseErrors.with("/api/login").add();
    console::errorLine("[ERROR] Failed to query database in /api/login at", stored.error());
    return {LoginResult::QueryFailed, {}};
  }
  // There are two layers here: stored itself fails when the query did, while an empty optional
  // inside it means that the query worked and found no such user.
  const std::optional<std::string>& found = *stored;
  if (!found) return {LoginResult::UnknownUser, {}};
  const std::string& hash = *found;

  // Read only now: an unknown user costs no hashing and needs no password field.
  std::optional<std::string> password = field("password");
  if (!password) return {LoginResult::MissingField, {}};
  if (!credentials::verifyBcrypt(hash, *password)) return {LoginResult::WrongPassword, {}};
  guard.forgiveLogin(budget, charge);
  guard.rememberDevice(ctx, *username, charge);
  metrics::service().logins.with("logged in").add();
  return {LoginResult::LoggedIn, hash};
}

}  // namespace

// Folding makes "Anna" and "anna" count against the same limit and look up the same name.
// handleLogin calls this again, so that the mark carries the folded form too.
std::optional<std::string> usernameOf(const FieldReader& field) {
  std::optional<std::string> username = field("username");
  if (username) *username = ascii::lowered(*username);
  return username;
}

std::optional<LoginOutcome> checkLogin(http::Context& ctx, const Guard& guard,
                                       state::Budget& budget, const FieldReader& field,
                                       RequestDatabase& database, const Guard::Refusal& refuse) {
  // The name's own limits come before the database is even opened.
  std::optional<std::string> username = usernameOf(field);
  // Without a user name this stays as constructed: logIn returns MissingField before it reads the
  // charge.
  Guard::LoginCharge charge;
  if (username) {
    std::optional<Guard::LoginCharge> admitted = guard.admitLogin(ctx, budget, *username, refuse);
    if (!admitted) return std::nullopt;
    charge = std::move(*admitted);
  }
  LoginOutcome outcome = logIn(ctx, field, username, guard, budget, charge, database.handle());
  if (outcome.result == LoginResult::UnknownUser || outcome.result == LoginResult::WrongPassword) {
    logEvent(Event::LoginFailed, clientText(guard, ctx.request), username.value_or(""),
             outcome.result == LoginResult::UnknownUser ? "unknown user" : "wrong password");
  }
  return outcome;
}

void handleLogin(http::Context& ctx, const Guard& guard, const credentials::Store& database,
                 const LoginMark& mark) {
  state::Budget budget;
  // A request refused here costs no parsing; the same budget then goes on to admitLogin.
  if (!guard.admit(ctx, budget, Guard::Limit::Login)) return;
  std::optional<RequestBody> body = RequestBody::decode(ctx.request.body);
  if (!body) return http::invalidJsonReply(ctx);
  RequestDatabase db(ctx, database, kLoginCloseMessage);
  std::optional<LoginOutcome> login = checkLogin(ctx, guard, budget, fieldsOf(*body), db);
  if (!login) return;
  switch (login->result) {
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
      mark.set(ctx, usernameOf(fieldsOf(*body)).value_or(""));
      return http::jsonReply(ctx, 200, {{"password", login->storedValue}});
  }
}

}  // namespace accounts
