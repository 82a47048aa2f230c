// The account flows behind both doors: the JSON endpoints the pages' scripts call and the
// form posts that work without scripts. Each flow does the checks, limits, logging and
// database work once and returns its result, which the door words in its own reply; nullopt
// when the flow answered itself (a limit or a failing state store). The handle a flow uses
// belongs to the handler's RequestDatabase, so a reply always comes before the close (whose
// failure appends to it).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/guard.h"
#include "accounts/request_body.h"
#include "accounts/request_database.h"
#include "accounts/signup_settings.h"
#include "credentials/store.h"
#include "http/context.h"

namespace accounts {

// What each flow's handle logs when it fails to close (see closeDatabase).
inline constexpr std::string_view kLoginCloseMessage =
    "[ERROR] Failed to defer database connection at";
inline constexpr std::string_view kSignupCloseMessage =
    "[ERROR] Failed to defer database connection in /api/signup at";
inline constexpr std::string_view kChangeCloseMessage =
    "[ERROR] Failed to defer database connection in /api/changepass at";
inline constexpr std::string_view kDeleteCloseMessage =
    "[ERROR] Failed to defer database connection in /api/deleteacct at";

// A field of the request, or nullopt when it is missing or not text. The flows read fields
// in a fixed order, each only when it is needed.
using FieldReader = std::function<std::optional<std::string>(std::string_view)>;

inline FieldReader fieldsOf(const RequestBody& body) {
  return [&body](std::string_view name) { return body.text(name); };
}

// The "username" field folded to ASCII lower case: the mail server folds every name so before
// it looks it up, so "Alice" and "alice" are one account. Log-in, change and deletion read the
// name only through this.
std::optional<std::string> usernameOf(const FieldReader& field);

// The words of a WeakPassword result: the rule that refuses password for username, and how to
// choose one that passes. The doors apply the rules again to say it, which is cheap next to the
// hash the refusal saved.
inline std::string passwordRefusalText(const Guard& guard, std::string_view password,
                                       std::string_view username) {
  std::optional<PasswordRefusal> refusal = guard.refusePassword(password, username);
  return refusal ? refusalText(guard.settings().passwordRules, *refusal) : std::string();
}

enum class SignupResult {
  MissingField,
  BadToken,
  BadCaptcha,
  BadUsername,
  BadInvite,
  LongReason,
  WeakPassword,  // refused by the password rules (Guard::refusePassword says which)
  SaveFailed,
  HashFailed,
  StoreFailed,  // Quillon's own store or the look-up before a hold (logged)
  Taken,
  InsertFailed,  // the database failed (logged); Taken is a name the table holds
  Held,
  Created
};
// "unique_token", "captcha", "username", "password" against the session's challenge, with
// "invite" in invite mode and "reason" when the policy asks for one. Once the token matches,
// the challenge is spent whatever follows, so one solved image is one try. What passes is
// made, or held for approval (approval mode, or past the service budget). A 429 or a failing
// state store is answered by the guard and never reaches answer. budget is the request's,
// shared with the limits its handler checked before.
std::optional<SignupResult> signUp(http::Context& ctx, const Guard& guard,
                                   const SignupPolicy& policy, state::Budget& budget,
                                   const FieldReader& field, RequestDatabase& database);

enum class LoginResult { MissingField, QueryFailed, UnknownUser, WrongPassword, LoggedIn };
struct LoginOutcome {
  LoginResult result;
  std::string storedValue;  // the value the table holds for the name: LoggedIn only
};
// "username" (folded), "password" against the stored value; after LoggedIn the reply carries
// the device cookie. The per-name limits are the guard's (answered there, through refuse).
std::optional<LoginOutcome> checkLogin(http::Context& ctx, const Guard& guard,
                                       state::Budget& budget, const FieldReader& field,
                                       RequestDatabase& database,
                                       const Guard::Refusal& refuse = {});

enum class ChangeResult {
  MissingField,
  WeakPassword,  // refused by the password rules (Guard::refusePassword says which)
  HashFailed,
  QueryFailed,
  RowsFailed,
  NoMatch,
  Done
};
// What a change or a deletion names: nullopt for a field the request lacks. The stored value
// is what the table holds for the name (the JSON API's "password", or what the form's log-in
// step found): the row changes only while it still holds it.
struct AccountChange {
  std::optional<std::string> username;  // folded
  std::optional<std::string> storedValue;
  std::optional<std::string> newPassword;  // a change's only
};
struct ChangeOutcome {
  ChangeResult result;
  std::string newValue;  // the value stored now: Done only
};
// The new password checked against the password rules (with the name when it is there) and
// hashed, then the name and the stored value matched in one update. Missing fields are
// MissingField: the new password's before the rules, the others' after the hash.
ChangeOutcome changeStoredPassword(http::Context& ctx, const Guard& guard,
                                   const AccountChange& change, RequestDatabase& database);
// The name and the stored value matched in one delete. WeakPassword and HashFailed never come
// from here.
ChangeResult deleteStoredAccount(http::Context& ctx, const Guard& guard,
                                 const AccountChange& deletion, RequestDatabase& database);

}  // namespace accounts
