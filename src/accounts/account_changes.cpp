/*
 * Changes a stored password or deletes an account, with the name and the stored value matched
 * inside the database statement itself, so that no earlier look-up can go stale. The JSON handlers
 * admit the request, decode its body, open the database and pass the fields down; the flows return
 * a result, log a success and leave the wording to their caller. A statement's outcome is read
 * from its row count: zero means no match, anything else means done.
 */
#include "accounts/events.h"
#include "accounts/flows.h"
#include "accounts/handlers.h"
#include "accounts/request_body.h"
#include "credentials/password_hash.h"
#include "http/reply.h"
#include "log.h"
#include "metrics/metrics.h"

namespace accounts {
namespace {

// The rows a delete or update changed, or the failure (logged) that stands for them.
std::expected<std::int64_t, ChangeResult> changedRows(
    const std::expected<credentials::Changes, std::string>& changes, std::string_view route) {
  // The failure is counted under the route and logged here, so callers only pass the result on.
  if (!changes) {
    metrics::service().databaseErrors.with(route).add();
    console::errorLine("[ERROR] Failed to query database in " + std::string(route) + " at",
                       changes.error());
    return std::unexpected(ChangeResult::QueryFailed);
  }
  auto rows = changes->rowsAffected();
  // Unreachable with SQLite (see Changes), kept for a count that can fail.
  if (!rows) {
    console::errorLine("[ERROR] Failed to get rows affected in " + std::string(route) + " at",
                       rows.error());
    return std::unexpected(ChangeResult::RowsFailed);
  }
  return *rows;
}

ChangeResult deleteAccount(const AccountChange& deletion, credentials::Handle& handle) {
  if (!deletion.username || !deletion.storedValue) return ChangeResult::MissingField;
  auto rows =
      changedRows(handle.remove(*deletion.username, *deletion.storedValue), "/api/deleteacct");
  if (!rows) return rows.error();
  // Zero rows covers both an unknown name and a stored value that no longer matches; the count
  // cannot tell them apart.
  return *rows == 0 ? ChangeResult::NoMatch : ChangeResult::Done;
}

ChangeOutcome changePassword(const Guard& guard, const AccountChange& change,
                             RequestDatabase& database) {
  if (!change.newPassword) return {ChangeResult::MissingField, {}};
  // The name only serves the rules here; whether it is there is asked after the hash.
  if (guard.refusePassword(*change.newPassword, change.username.value_or(""))) {
    return {ChangeResult::WeakPassword, {}};
  }

  // Hashed before the names are matched: the statement itself decides whether they match.
  auto newValue = credentials::computeBcrypt(10, *change.newPassword);
  if (!newValue) {
    console::errorLineNoColon("[ERROR] Failed to hash password in /api/changepass at",
                              newValue.error());
    return {ChangeResult::HashFailed, {}};
  }
  // Asked only now, so a weak new password without a name gives WeakPassword, not MissingField,
  // and an acceptable one without a name has already cost a hash.
  if (!change.username || !change.storedValue) return {ChangeResult::MissingField, {}};

  auto rows =
      changedRows(database.handle().update(*newValue, *change.username, *change.storedValue),
                  "/api/changepass");
  if (!rows) return {rows.error(), {}};
  if (*rows == 0) return {ChangeResult::NoMatch, {}};
  return {ChangeResult::Done, std::move(*newValue)};
}

// The fields of a JSON change or deletion: "username" (folded), "password" (the stored value)
// and "newpass".
AccountChange apiChange(const RequestBody& body) {
  // Braces evaluate left to right, which fixes the order of reading: username, password, newpass.
  // The reader refers to body, but the strings it returns are copies, so the result may outlive
  // it.
  FieldReader field = fieldsOf(body);
  return {usernameOf(field), field("password"), field("newpass")};
}

// The JSON replies both endpoints share for a result other than success.
void apiFailureReply(http::Context& ctx, ChangeResult result) {
  // WeakPassword and Done write nothing, so a caller has to answer those two itself.
  switch (result) {
    case ChangeResult::MissingField:
      return http::invalidJsonReply(ctx);
    case ChangeResult::WeakPassword:
      return;  // worded by the caller, which knows the fields
    case ChangeResult::HashFailed:
      return http::textReply(ctx, 500, "Failed to hash password");
    case ChangeResult::QueryFailed:
      return http::textReply(ctx, 500, "Failed to query database");
    case ChangeResult::RowsFailed:
      return http::textReply(ctx, 500, "Failed to get rows affected");
    case ChangeResult::NoMatch:
      return http::textReply(ctx, 401, "Invalid username or password");
    case ChangeResult::Done:
      return;
  }
}

}  // namespace

ChangeResult deleteStoredAccount(http::Context& ctx, const Guard& guard,
                                 const AccountChange& deletion, RequestDatabase& database) {
  ChangeResult result = deleteAccount(deletion, database.handle());
  // Logged only once a row is gone. Done implies a username, so the empty fallback is never what
  // gets logged.
  if (result == ChangeResult::Done) {
    logEvent(Event::AccountDeleted, clientText(guard, ctx.request), deletion.username.value_or(""));
  }
  return result;
}

ChangeOutcome changeStoredPassword(http::Context& ctx, const Guard& guard,
                                   const AccountChange& change, RequestDatabase& database) {
  ChangeOutcome outcome = changePassword(guard, change, database);
  if (outcome.result == ChangeResult::Done) {
    logEvent(Event::PasswordChanged, clientText(guard, ctx.request), change.username.value_or(""));
  }
  return outcome;
}

void handleDeleteAccount(http::Context& ctx, const Guard& guard,
                         const credentials::Store& database) {
  state::Budget budget;
  // On a refusal the guard has already replied, so the handler just returns. Standing before the
  // decoding and the database, the check spares both for a client over its limit.
  if (!guard.admit(ctx, budget, Guard::Limit::Login)) return;
  std::optional<RequestBody> body = RequestBody::decode(ctx.request.body);
  if (!body) return http::invalidJsonReply(ctx);
  RequestDatabase db(ctx, database, kDeleteCloseMessage);
  ChangeResult result = deleteStoredAccount(ctx, guard, apiChange(*body), db);
  if (result == ChangeResult::Done) return http::textReply(ctx, 200, "Success");
  apiFailureReply(ctx, result);
}

void handleChangePassword(http::Context& ctx, const Guard& guard,
                          const credentials::Store& database) {
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Login)) return;
  std::optional<RequestBody> body = RequestBody::decode(ctx.request.body);
  if (!body) return http::invalidJsonReply(ctx);
  // Opened only for a body that decodes, and declared ahead of the replies below, so that it is
  // destroyed after they are written.
  RequestDatabase db(ctx, database, kChangeCloseMessage);
  // Kept in a variable because the refusal text below needs the new password and the name again.
  AccountChange change = apiChange(*body);
  ChangeOutcome outcome = changeStoredPassword(ctx, guard, change, db);
  if (outcome.result == ChangeResult::Done) {
    // The client gets the new stored value, since its next change or deletion has to send that as
    // "password".
    return http::jsonReply(ctx, 200, {{"password", outcome.newValue}});
  }
  if (outcome.result == ChangeResult::WeakPassword) {
    return http::textReply(
        ctx, 402,
        passwordRefusalText(guard, change.newPassword.value_or(""), change.username.value_or("")));
  }
  apiFailureReply(ctx, outcome.result);
}

}  // namespace accounts
