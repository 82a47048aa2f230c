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

void deleteAccount(const FieldReader& field, credentials::Handle& handle,
                   const std::function<void(ChangeResult)>& answer) {
  std::optional<std::string> username = usernameOf(field);
  if (!username) return answer(ChangeResult::MissingField);
  std::optional<std::string> password = field("password");
  if (!password) return answer(ChangeResult::MissingField);

  auto rows = changedRows(handle.remove(*username, *password), "/api/deleteacct");
  if (!rows) return answer(rows.error());
  answer(*rows == 0 ? ChangeResult::NoMatch : ChangeResult::Done);
}

void changePassword(const Guard& guard, const FieldReader& field, credentials::Handle& handle,
                    const std::function<void(ChangeResult, const std::string&)>& answer) {
  static const std::string kNone;
  std::optional<std::string> newpass = field("newpass");
  if (!newpass) return answer(ChangeResult::MissingField, kNone);
  // The name only serves the rules here; whether it is there is asked after the hash.
  if (guard.refusePassword(*newpass, usernameOf(field).value_or(""))) {
    return answer(ChangeResult::WeakPassword, kNone);
  }

  // Hashed before the names are matched: the statement itself decides whether they match.
  auto newValue = credentials::computeBcrypt(10, *newpass);
  if (!newValue) {
    console::errorLineNoColon("[ERROR] Failed to hash password in /api/changepass at",
                              newValue.error());
    return answer(ChangeResult::HashFailed, kNone);
  }

  std::optional<std::string> username = usernameOf(field);
  if (!username) return answer(ChangeResult::MissingField, kNone);
  std::optional<std::string> password = field("password");
  if (!password) return answer(ChangeResult::MissingField, kNone);

  auto rows = changedRows(handle.update(*newValue, *username, *password), "/api/changepass");
  if (!rows) return answer(rows.error(), kNone);
  if (*rows == 0) return answer(ChangeResult::NoMatch, kNone);
  answer(ChangeResult::Done, *newValue);
}

// The JSON replies both endpoints share for a result other than success.
void apiFailureReply(http::Context& ctx, ChangeResult result) {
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

void deleteStoredAccount(http::Context& ctx, const Guard& guard, const FieldReader& field,
                         const credentials::Store& database,
                         const std::function<void(ChangeResult)>& answer) {
  credentials::Handle handle = database.get_db_connection();
  deleteAccount(field, handle, [&](ChangeResult result) {
    if (result == ChangeResult::Done) {
      logEvent(Event::AccountDeleted, clientText(guard, ctx.request),
               usernameOf(field).value_or(""));
    }
    answer(result);
  });
  closeDatabase(ctx, handle, "[ERROR] Failed to defer database connection in /api/deleteacct at");
}

void changeStoredPassword(http::Context& ctx, const Guard& guard, const FieldReader& field,
                          const credentials::Store& database,
                          const std::function<void(ChangeResult, const std::string&)>& answer) {
  credentials::Handle handle = database.get_db_connection();
  changePassword(guard, field, handle, [&](ChangeResult result, const std::string& newValue) {
    if (result == ChangeResult::Done) {
      logEvent(Event::PasswordChanged, clientText(guard, ctx.request),
               usernameOf(field).value_or(""));
    }
    answer(result, newValue);
  });
  closeDatabase(ctx, handle, "[ERROR] Failed to defer database connection in /api/changepass at");
}

void handleDeleteAccount(http::Context& ctx, const Guard& guard,
                         const credentials::Store& database) {
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Login)) return;
  std::optional<RequestBody> body = RequestBody::decode(ctx.request.body);
  if (!body) return http::invalidJsonReply(ctx);
  deleteStoredAccount(ctx, guard, fieldsOf(*body), database, [&ctx](ChangeResult result) {
    if (result == ChangeResult::Done) return http::textReply(ctx, 200, "Success");
    apiFailureReply(ctx, result);
  });
}

void handleChangePassword(http::Context& ctx, const Guard& guard,
                          const credentials::Store& database) {
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Login)) return;
  std::optional<RequestBody> body = RequestBody::decode(ctx.request.body);
  if (!body) return http::invalidJsonReply(ctx);
  changeStoredPassword(
      ctx, guard, fieldsOf(*body), database, [&](ChangeResult result, const std::string& newValue) {
        if (result == ChangeResult::Done) {
          return http::jsonReply(ctx, 200, {{"password", newValue}});
        }
        if (result == ChangeResult::WeakPassword) {
          return http::textReply(ctx, 402,
                                 passwordRefusalText(guard, body->text("newpass").value_or(""),
                                                     usernameOf(fieldsOf(*body)).value_or("")));
        }
        apiFailureReply(ctx, result);
      });
}

}  // namespace accounts
