// The account flows behind both doors: the JSON endpoints the pages' scripts call and the
// form posts that work without scripts. Each flow does the checks, limits, logging and
// database work once and hands its result to the door's own reply; it then closes its handle,
// so a reply always comes before the close (whose failure appends to it).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/guard.h"
#include "accounts/request_body.h"
#include "accounts/signup_settings.h"
#include "credentials/store.h"
#include "http/context.h"

namespace accounts {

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
void signUp(http::Context& ctx, const Guard& guard, const SignupPolicy& policy,
            state::Budget& budget, const FieldReader& field, const credentials::Store& database,
            const std::function<void(SignupResult)>& answer);

enum class LoginResult { MissingField, QueryFailed, UnknownUser, WrongPassword, LoggedIn };
// "username" (folded), "password" against the stored value; storedValue is set only for
// LoggedIn, after which the reply carries the device cookie. The per-name limits are the
// guard's (answered there, through refuse).
void checkLogin(http::Context& ctx, const Guard& guard, state::Budget& budget,
                const FieldReader& field, const credentials::Store& database,
                const std::function<void(LoginResult, const std::string& storedValue)>& answer,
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
// "newpass" checked against the password rules (with "username", folded, when it is there) and
// hashed, then "username" and "password" (the stored value) matched in one update; newValue is
// set only for Done.
void changeStoredPassword(
    http::Context& ctx, const Guard& guard, const FieldReader& field,
    const credentials::Store& database,
    const std::function<void(ChangeResult, const std::string& newValue)>& answer);
// "username" (folded) and "password" (the stored value) matched in one delete. WeakPassword and
// HashFailed never come from here.
void deleteStoredAccount(http::Context& ctx, const Guard& guard, const FieldReader& field,
                         const credentials::Store& database,
                         const std::function<void(ChangeResult)>& answer);

}  // namespace accounts
