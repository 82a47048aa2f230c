// The form posts of the default pages, for browsers without scripts: the same flows as the
// JSON endpoints, answered with pages.
#include <map>

#include "accounts/flows.h"
#include "accounts/handlers.h"
#include "accounts/request_body.h"
#include "accounts/user_name.h"

namespace accounts {
namespace {

// bcrypt reads at most this many bytes; a longer password is refused when it is hashed.
constexpr std::size_t kMaxPasswordBytes = 72;

// The page for a password that could not be hashed: too long, or the server's own failure.
void hashFailedPage(http::Context& ctx, const Pages& pages, const std::optional<std::string>& pass,
                    std::string_view back, std::string_view otherwise) {
  if (pass && pass->size() > kMaxPasswordBytes) {
    return pages.reply(ctx, 500, "longpassword.html", {{"back", std::string(back)}});
  }
  pages.reply(ctx, 500, otherwise);
}

// The log-in step of a change or deletion failed: the page that says why.
void loginFailedPage(http::Context& ctx, const Pages& pages, LoginResult result,
                     std::string_view back) {
  switch (result) {
    case LoginResult::UnknownUser:
      return pages.reply(ctx, 401, "invaliduser.html", {{"back", std::string(back)}});
    case LoginResult::WrongPassword:
      return pages.reply(ctx, 403, "badpassword.html", {{"back", std::string(back)}});
    case LoginResult::MissingField:
      return pages.reply(ctx, 400, "accounterror.html");
    case LoginResult::QueryFailed:
    case LoginResult::LoggedIn:
      return pages.reply(ctx, 500, "accounterror.html");
  }
}

// The body's fields, with "password" standing for the stored value the log-in step found:
// the change and the deletion match that value, never the password itself.
FieldReader withStoredValue(const RequestBody& body, const std::string& storedValue) {
  return [&body, &storedValue](std::string_view name) -> std::optional<std::string> {
    if (name == "password") return storedValue;
    return body.text(name);
  };
}

// How long to wait, in words: seconds up to a minute, then whole minutes rounded up.
std::string waitInWords(std::int64_t seconds) {
  if (seconds <= 1) return "a second";
  if (seconds < 60) return std::to_string(seconds) + " seconds";
  std::int64_t minutes = (seconds + 59) / 60;
  return minutes == 1 ? "a minute" : std::to_string(minutes) + " minutes";
}

// A form refused by a rate limit gets a page that says how long to wait and which limit it
// was ("address" or "name": the owner of a locked name can still log in from a browser used
// before); the JSON API keeps the guard's text reply.
Guard::Refusal tooManyPage(const Pages& pages, std::string_view back,
                           std::string_view limit = "address") {
  return [&pages, back, limit](http::Context& ctx, std::int64_t retryAfterSeconds) {
    pages.reply(ctx, 429, "toomany.html",
                {{"wait", waitInWords(retryAfterSeconds)},
                 {"back", std::string(back)},
                 {"limit", std::string(limit)}});
  };
}

}  // namespace

void handleSignupForm(http::Context& ctx, const Guard& guard, const Pages& pages,
                      const SignupPolicy& policy, const credentials::Store& database) {
  if (policy.settings.mode == SignupMode::Closed) return showSignupForm(ctx, pages, policy, 403);
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Signup, tooManyPage(pages, "/signup"))) return;
  std::optional<RequestBody> body = RequestBody::decodeForm(ctx.request.body);
  if (!body) return pages.reply(ctx, 400, "signuperror.html");
  std::optional<std::string> password = body->text("password");
  if (password != body->text("password-confirm")) {
    return pages.reply(ctx, 400, "mismatch.html", {{"back", "/signup"}});
  }
  // The form again, with a new image (the old one is spent), the message beside its field and
  // what was typed, passwords apart; fill holds fields filled in for the person instead.
  auto again = [&](int status, const char* field, const std::string& message,
                   const std::map<std::string, std::string>& fill = {}) {
    std::map<std::string, std::string> values{{std::string(field) + "error", message}};
    for (const char* kept : {"username", "invite", "reason"}) {
      if (auto text = body->text(kept)) values[kept] = *text;
    }
    for (const auto& [name, text] : fill) values[name] = text;
    showSignupForm(ctx, pages, policy, status, std::move(values));
  };
  const std::string typedName = body->text("username").value_or("");
  signUp(ctx, guard, policy, budget, fieldsOf(*body), database, [&](SignupResult result) {
    switch (result) {
      case SignupResult::MissingField:
        return pages.reply(ctx, 400, "signuperror.html");
      case SignupResult::BadToken:
        return pages.reply(ctx, 403, "badtoken.html");
      case SignupResult::BadCaptcha:
        return again(400, "captcha",
                     "The characters did not match the image. Letter case matters. Type the "
                     "characters of the new image.");
      case SignupResult::BadUsername: {
        // "Mary.Smith": the name meant is filled in, to take with the new image.
        std::optional<std::string> lower = lowerCaseSuggestion(typedName);
        if (lower && !guard.isReserved(*lower)) {
          return again(402, "username",
                       "Use " + *lower +
                           "? User names are written in lower case, so it is "
                           "filled in for you. Type the password twice and the characters of the "
                           "new image to create it, or choose another name.",
                       {{"username", *lower}});
        }
        if (!lower && !acceptableUsername(typedName)) {
          return again(402, "username",
                       "That user name cannot be used. A user name is lower-case letters (a–z) "
                       "and digits (0–9), with single full stops (.) between them, at most 64 "
                       "characters. Choose another one, then type the characters of the new "
                       "image.");
        }
        return again(402, "username",
                     "That user name cannot be used. Some names, such as postmaster or admin, "
                     "are reserved. Choose another one, then type the characters of the new "
                     "image.");
      }
      case SignupResult::BadInvite:
        return again(403, "invite",
                     "This invite code is not valid: it may be mistyped, used up, expired or "
                     "withdrawn. Check it, then type the characters of the new image.");
      case SignupResult::LongReason:
        return again(413, "reason", "Please keep the reason to 500 characters.");
      case SignupResult::WeakPassword:
        return again(402, "password",
                     passwordRefusalText(guard, password.value_or(""), typedName) +
                         ". Type a new one twice, then the characters of the new image.");
      case SignupResult::SaveFailed:
      case SignupResult::StoreFailed:
        return pages.reply(ctx, 500, "signuperror.html");
      case SignupResult::HashFailed:
        return hashFailedPage(ctx, pages, password, "/signup", "signuperror.html");
      case SignupResult::Taken:
        return pages.reply(ctx, 501, "taken.html");
      case SignupResult::InsertFailed:
        return pages.reply(ctx, 500, "signuperror.html");
      case SignupResult::Held:
        return showHeldPage(ctx, pages, policy, 202, *body->text("username"));
      case SignupResult::Created:
        return pages.reply(ctx, 200, "success.html", {{"username", *body->text("username")}});
    }
  });
}

void handleLoginForm(http::Context& ctx, const Guard& guard, const Pages& pages,
                     const credentials::Store& database) {
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Login, tooManyPage(pages, "/account"))) return;
  std::optional<RequestBody> body = RequestBody::decodeForm(ctx.request.body);
  if (!body) return pages.reply(ctx, 400, "loginerror.html");
  checkLogin(
      ctx, guard, budget, fieldsOf(*body), database,
      [&](LoginResult result, const std::string&) {
        switch (result) {
          case LoginResult::MissingField:
            return pages.reply(ctx, 400, "loginerror.html");
          case LoginResult::QueryFailed:
            return pages.reply(ctx, 500, "loginerror.html");
          case LoginResult::UnknownUser:
            return pages.reply(ctx, 401, "invaliduser.html");
          case LoginResult::WrongPassword:
            return pages.reply(ctx, 403, "badpassword.html");
          case LoginResult::LoggedIn:
            return pages.reply(ctx, 200, "dashboard.html",
                               {{"username", *usernameOf(fieldsOf(*body))}});
        }
      },
      tooManyPage(pages, "/account", "name"));
}

void handleChangePasswordForm(http::Context& ctx, const Guard& guard, const Pages& pages,
                              const credentials::Store& database) {
  constexpr std::string_view kBack = "/account/changepass";
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Login, tooManyPage(pages, kBack))) return;
  std::optional<RequestBody> body = RequestBody::decodeForm(ctx.request.body);
  if (!body) return pages.reply(ctx, 400, "accounterror.html");
  std::optional<std::string> newpass = body->text("newpass");
  if (newpass != body->text("newpass-confirm")) {
    return pages.reply(ctx, 400, "mismatch.html", {{"back", std::string(kBack)}});
  }
  checkLogin(
      ctx, guard, budget, fieldsOf(*body), database,
      [&](LoginResult loggedIn, const std::string& storedValue) {
        if (loggedIn != LoginResult::LoggedIn) return loginFailedPage(ctx, pages, loggedIn, kBack);
        changeStoredPassword(
            ctx, guard, withStoredValue(*body, storedValue), database,
            [&](ChangeResult result, const std::string&) {
              switch (result) {
                case ChangeResult::Done:
                  return pages.reply(ctx, 200, "dashboard.html",
                                     {{"username", *usernameOf(fieldsOf(*body))},
                                      {"notice", "Your password has been changed."}});
                case ChangeResult::WeakPassword:
                  return pages.reply(
                      ctx, 402, "changepass.html",
                      {{"newpasserror",
                        passwordRefusalText(guard, newpass.value_or(""),
                                            usernameOf(fieldsOf(*body)).value_or("")) +
                            ". Nothing was changed."}});
                case ChangeResult::HashFailed:
                  return hashFailedPage(ctx, pages, newpass, kBack, "accounterror.html");
                case ChangeResult::MissingField:
                  return pages.reply(ctx, 400, "accounterror.html");
                case ChangeResult::NoMatch:  // changed or deleted since the log-in step
                  return pages.reply(ctx, 401, "accounterror.html");
                case ChangeResult::QueryFailed:
                case ChangeResult::RowsFailed:
                  return pages.reply(ctx, 500, "accounterror.html");
              }
            });
      },
      tooManyPage(pages, kBack, "name"));
}

void handleDeleteAccountForm(http::Context& ctx, const Guard& guard, const Pages& pages,
                             const credentials::Store& database) {
  constexpr std::string_view kBack = "/account/deleteacct";
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Login, tooManyPage(pages, kBack))) return;
  std::optional<RequestBody> body = RequestBody::decodeForm(ctx.request.body);
  if (!body) return pages.reply(ctx, 400, "accounterror.html");
  // A browser without scripts checks the box itself (required); a post without it is no
  // decision to delete.
  if (!body->text("confirm-delete")) {
    return pages.reply(ctx, 400, "unconfirmed.html", {{"back", std::string(kBack)}});
  }
  checkLogin(
      ctx, guard, budget, fieldsOf(*body), database,
      [&](LoginResult loggedIn, const std::string& storedValue) {
        if (loggedIn != LoginResult::LoggedIn) {
          return loginFailedPage(ctx, pages, loggedIn, kBack);
        }
        deleteStoredAccount(
            ctx, guard, withStoredValue(*body, storedValue), database, [&](ChangeResult result) {
              if (result == ChangeResult::Done) {
                return pages.reply(ctx, 200, "logout.html", {{"deleted", "true"}});
              }
              pages.reply(ctx, result == ChangeResult::NoMatch ? 401 : 500, "accounterror.html");
            });
      },
      tooManyPage(pages, kBack, "name"));
}

}  // namespace accounts
