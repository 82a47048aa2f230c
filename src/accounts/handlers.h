// The account endpoints. Each runs on the worker pool: hashing and the database block. Each
// asks guard first whether the request may go on; a refused one is answered 429 and no other
// work is done for it. Those that use the credentials database open one handle per request
// from the store they are handed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/guard.h"
#include "accounts/login_mark.h"
#include "accounts/pages.h"
#include "accounts/signup_settings.h"
#include "credentials/store.h"
#include "http/context.h"

namespace accounts {

// POST /api/login: {"username", "password"} -> the stored password value, the device cookie
// and the log-in cookie. Failed log-ins also count against the user name (folded), per client
// network and from all networks, except from a browser whose device cookie is valid for the
// name.
void handleLogin(http::Context& ctx, const Guard& guard, const credentials::Store& database,
                 const LoginMark& mark);
// POST /api/deleteacct: {"username" (folded), "password": stored value} -> the row removed.
void handleDeleteAccount(http::Context& ctx, const Guard& guard,
                         const credentials::Store& database);
// POST /api/changepass: {"newpass", "username" (folded), "password": stored value} -> the new
// value.
void handleChangePassword(http::Context& ctx, const Guard& guard,
                          const credentials::Store& database);

// The same four as form posts of the default pages (application/x-www-form-urlencoded), for
// browsers without scripts. POST /signup takes the sign-up fields and "password-confirm", and
// answers 303 to /success (or /held) with the name; POST /account logs in (the log-in cookie)
// and answers 303 to /account; POST /account/changepass and /account/deleteacct take the user
// name and the password itself (checked as a log-in is, under its limits), change or delete
// with the stored value it finds, and answer 303 to /account?changed=password or
// /account/logout?deleted=true. Every refusal answers with its form again, each problem beside
// its field and the fields as typed, passwords apart.
void handleSignupForm(http::Context& ctx, const Guard& guard, const Pages& pages,
                      const SignupPolicy& policy, const credentials::Store& database);
void handleLoginForm(http::Context& ctx, const Guard& guard, const Pages& pages,
                     const credentials::Store& database, const LoginMark& mark);
void handleChangePasswordForm(http::Context& ctx, const Guard& guard, const Pages& pages,
                              const credentials::Store& database, const LoginMark& mark);
void handleDeleteAccountForm(http::Context& ctx, const Guard& guard, const Pages& pages,
                             const credentials::Store& database, const LoginMark& mark);

}  // namespace accounts

namespace accounts {

// length characters of "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNOPQRSTUVWXYZ23456789", one per
// byte from the system's random source (byte modulo 58); empty when length is below 1.
std::string genSalt(std::int64_t length);

// GET /signup: a new form token and captcha, kept in the session, on the sign-up page; with
// "?invite=CODE" in invite mode, the code in its field. Closed: the page says so, no captcha.
void handleSignupPage(http::Context& ctx, const Guard& guard, const Pages& pages,
                      const SignupPolicy& policy);
// The sign-up page with a new challenge, status and values (the mode's own values added).
void showSignupForm(http::Context& ctx, const Pages& pages, const SignupPolicy& policy, int status,
                    std::map<std::string, std::string> values = {});
// The page that says a sign-up waits for the administrator (GET /held, and the form's reply).
void showHeldPage(http::Context& ctx, const Pages& pages, const SignupPolicy& policy, int status,
                  const std::string& username = {});
// Test seam: with a text, GET /signup's PNG sink refuses every write with it; nullopt restores
// the buffer. Process-wide.
void failCaptchaEncodingForTesting(std::optional<std::string> errorText);
// POST /api/signup: {"unique_token", "captcha", "username", "password"} (and "invite",
// "reason" as the policy wants) -> a new account, or one held for approval (202). A reserved
// user name is refused like a malformed one; each challenge is one try, within its lifetime.
// Closed: 403 "Sign-up is closed" before anything else.
void handleSignup(http::Context& ctx, const Guard& guard, const Pages& pages,
                  const SignupPolicy& policy, const credentials::Store& database);

}  // namespace accounts
