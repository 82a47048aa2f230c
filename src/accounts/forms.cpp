// The form posts of the default pages, for browsers without scripts: the same flows as the
// JSON endpoints, answered with pages. One that succeeds answers 303 with the page of its
// result; one that is refused answers with the same form again (accounts/form_page.h).
#include <map>

#include "accounts/flows.h"
#include "accounts/form_page.h"
#include "accounts/handlers.h"
#include "accounts/request_body.h"
#include "accounts/user_name.h"
#include "http/reply.h"
#include "text/ascii.h"
#include "text/percent.h"

namespace accounts {
namespace {

// bcrypt reads at most this many bytes; a longer password is refused when it is hashed.
constexpr std::size_t kMaxPasswordBytes = 72;

// How long to wait, in words: seconds up to a minute, then whole minutes rounded up.
std::string waitInWords(std::int64_t seconds) {
  if (seconds <= 1) return "a second";
  if (seconds < 60) return std::to_string(seconds) + " seconds";
  std::int64_t minutes = (seconds + 59) / 60;
  return minutes == 1 ? "a minute" : std::to_string(minutes) + " minutes";
}

// The wait as the toomany page words it: "waitseconds" up to a minute, else "waitminutes"
// (rounded up), besides "wait" in English words.
std::map<std::string, std::string> waitValues(std::int64_t seconds) {
  std::map<std::string, std::string> values = {{"wait", waitInWords(seconds)}};
  if (seconds < 60) {
    values["waitseconds"] = std::to_string(seconds <= 1 ? 1 : seconds);
  } else {
    values["waitminutes"] = std::to_string((seconds + 59) / 60);
  }
  return values;
}

// Which limit refused a form: one per client "address", or the failed log-ins of one "name"
// (whose owner can still log in from a browser used before).
std::string tooManyText(std::string_view limit, std::int64_t retryAfterSeconds) {
  std::string wait = waitInWords(retryAfterSeconds);
  if (limit == "name") {
    return "There have been too many failed log-ins for this user name, so this one was not "
           "carried out. Please wait " +
           wait + ", or log in from a browser you have logged in with before.";
  }
  return "There have been too many attempts from your network in a short time, so this one was "
         "not carried out. Please wait " +
         wait + " and try again.";
}

// The sign-up form refused by its limit gets a page of its own: the form again would draw a
// captcha for every refused post, past the limit of the sign-up page itself.
Guard::Refusal tooManySignups(const Pages& pages) {
  return [&pages](http::Context& ctx, std::int64_t retryAfterSeconds) {
    std::map<std::string, std::string> values = waitValues(retryAfterSeconds);
    values["back"] = "/signup";
    values["limit"] = "address";
    pages.reply(ctx, 429, "toomany.html", values);
  };
}

// An account form refused by a limit: the form again, with the wait and the name as typed.
Guard::Refusal tooManyForm(const Pages& pages, std::string_view templateName,
                           std::string_view limit) {
  return [&pages, templateName, limit](http::Context& ctx, std::int64_t retryAfterSeconds) {
    std::optional<RequestBody> body = RequestBody::decodeForm(ctx.request.body);
    if (!body) body = RequestBody::decodeForm("");
    FormPage page(*body);
    page.formError(tooManyText(limit, retryAfterSeconds));
    pages.reply(ctx, 429, templateName, page.values({"username"}));
  };
}

// The query of a result page that names the user: "username=" and the name, escaped.
std::string nameQuery(std::string_view username) {
  std::string query = "username=";
  percent::appendEncoded(query, username, [](unsigned char b) {
    return ascii::isAlnum(static_cast<char>(b)) || b == '.';
  });
  return query;
}

// A new password and its repetition: empty, different or too long for bcrypt.
void checkNewPassword(FormPage& page, const RequestBody& body, std::string_view id,
                      std::string_view confirmId, std::string_view emptyMessage) {
  std::optional<std::string> pass = body.text(id);
  bool given = !page.requireField(id, emptyMessage);
  if (given && pass && pass->size() > kMaxPasswordBytes) {
    page.fieldError(id, form_text::tooLong(pass->size()));
  }
  if (!page.requireField(confirmId, form_text::kRepeatPassword) && given &&
      pass != body.text(confirmId)) {
    page.fieldError(confirmId, form_text::kPasswordsDiffer);
  }
}

// The log-in step of a log-in, change or deletion refused: why, on the form's page; the status
// the JSON endpoint would answer.
int loginRefused(FormPage& page, LoginResult result) {
  switch (result) {
    case LoginResult::UnknownUser:
      page.fieldError("username", form_text::kUnknownUser);
      return 401;
    case LoginResult::WrongPassword:
      page.wrongPassword("password");
      return 403;
    case LoginResult::MissingField:
      page.formError(form_text::kServerProblem);
      return 400;
    case LoginResult::QueryFailed:
    case LoginResult::LoggedIn:
      break;
  }
  page.formError(form_text::kServerProblem);
  return 500;
}

// The body's fields, with "password" standing for the stored value the log-in step found:
// the change and the deletion match that value, never the password itself.
FieldReader withStoredValue(const RequestBody& body, const std::string& storedValue) {
  return [&body, &storedValue](std::string_view name) -> std::optional<std::string> {
    if (name == "password") return storedValue;
    return body.text(name);
  };
}

}  // namespace

void handleSignupForm(http::Context& ctx, const Guard& guard, const Pages& pages,
                      const SignupPolicy& policy, const credentials::Store& database) {
  if (policy.settings.mode == SignupMode::Closed) return showSignupForm(ctx, pages, policy, 403);
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Signup, tooManySignups(pages))) return;
  std::optional<RequestBody> body = RequestBody::decodeForm(ctx.request.body);
  if (!body) return pages.reply(ctx, 400, "signuperror.html");
  // In the order of the page's fields, so that the first one to fix takes the focus.
  FormPage page(*body);
  page.requireField("username", form_text::kEnterNewUsername);
  if (policy.settings.mode == SignupMode::Invite) {
    page.requireField("invite", form_text::kEnterInvite, true);
  }
  checkNewPassword(page, *body, "password", "password-confirm", form_text::kChoosePassword);
  page.requireField("captcha", form_text::kEnterCaptcha, true);
  // Always with a new image: a challenge that met the flow is spent. fill holds fields filled
  // in for the person instead of what was typed.
  auto again = [&](int status, const std::map<std::string, std::string>& fill = {}) {
    std::map<std::string, std::string> values = page.values({"username", "invite", "reason"});
    for (const auto& [name, text] : fill) values[name] = text;
    showSignupForm(ctx, pages, policy, status, std::move(values));
  };
  if (page.refused()) return again(400);
  const std::string typedName = body->text("username").value_or("");
  signUp(ctx, guard, policy, budget, fieldsOf(*body), database, [&](SignupResult result) {
    switch (result) {
      case SignupResult::MissingField:  // no form token: not a post of the page
        return pages.reply(ctx, 400, "signuperror.html");
      case SignupResult::BadToken:
        page.fieldError("captcha", form_text::kExpiredForm);
        return again(403);
      case SignupResult::BadCaptcha:
        page.fieldError("captcha",
                        "The characters did not match the image. Letter case matters. Type the "
                        "characters of the new image.");
        return again(400);
      case SignupResult::BadUsername: {
        // "Mary.Smith": the name meant is filled in, to take with the new image.
        std::optional<std::string> lower = lowerCaseSuggestion(typedName);
        if (lower && !guard.isReserved(*lower)) {
          page.fieldError("username", "Use " + *lower +
                                          "? User names are written in lower case, so it is "
                                          "filled in for you. Type the password twice and the "
                                          "characters of the new image to create it, or choose "
                                          "another name.");
          return again(402, {{"username", *lower}});
        }
        if (!lower && !acceptableUsername(typedName)) {
          page.fieldError("username",
                          "That user name cannot be used. A user name is lower-case letters (a–z) "
                          "and digits (0–9), with single full stops (.) between them, at most 64 "
                          "characters. Choose another one, then type the characters of the new "
                          "image.");
          return again(402);
        }
        page.fieldError("username",
                        "That user name cannot be used. Some names, such as postmaster or admin, "
                        "are reserved. Choose another one, then type the characters of the new "
                        "image.");
        return again(402);
      }
      case SignupResult::BadInvite:
        page.fieldError("invite",
                        "This invite code is not valid: it may be mistyped, used up, expired or "
                        "withdrawn. Check it, then type the characters of the new image.");
        return again(403);
      case SignupResult::LongReason:
        page.fieldError("reason", "Please keep the reason to 500 characters.");
        return again(413);
      case SignupResult::WeakPassword:
        page.fieldError("password",
                        passwordRefusalText(guard, body->text("password").value_or(""), typedName) +
                            ". Type a new one twice, then the characters of the new image.");
        return again(402);
      case SignupResult::Taken:
        page.fieldError("username", form_text::kTaken);
        return again(501);
      case SignupResult::HashFailed:  // longer passwords are refused above: the server's own
      case SignupResult::SaveFailed:
      case SignupResult::StoreFailed:
      case SignupResult::InsertFailed:
        page.formError(form_text::kServerProblem);
        return again(500);
      case SignupResult::Held:
        return http::seeOther(ctx, "/held?" + nameQuery(*body->text("username")));
      case SignupResult::Created:
        return http::seeOther(ctx, "/success?" + nameQuery(*body->text("username")));
    }
  });
}

void handleLoginForm(http::Context& ctx, const Guard& guard, const Pages& pages,
                     const credentials::Store& database, const LoginMark& mark) {
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Login, tooManyForm(pages, "login.html", "address"))) {
    return;
  }
  std::optional<RequestBody> body = RequestBody::decodeForm(ctx.request.body);
  if (!body) return pages.reply(ctx, 400, "loginerror.html");
  FormPage page(*body);
  page.requireField("username", form_text::kEnterUsername);
  page.requireField("password", form_text::kEnterPassword);
  if (page.refused()) return pages.reply(ctx, 400, "login.html", page.values({"username"}));
  checkLogin(
      ctx, guard, budget, fieldsOf(*body), database,
      [&](LoginResult result, const std::string&) {
        if (result != LoginResult::LoggedIn) {
          int status = loginRefused(page, result);
          return pages.reply(ctx, status, "login.html", page.values({"username"}));
        }
        mark.set(ctx, *usernameOf(fieldsOf(*body)));
        http::seeOther(ctx, "/account");
      },
      tooManyForm(pages, "login.html", "name"));
}

void handleChangePasswordForm(http::Context& ctx, const Guard& guard, const Pages& pages,
                              const credentials::Store& database, const LoginMark& mark) {
  constexpr std::string_view kPage = "changepass.html";
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Login, tooManyForm(pages, kPage, "address"))) {
    return;
  }
  std::optional<RequestBody> body = RequestBody::decodeForm(ctx.request.body);
  if (!body) return pages.reply(ctx, 400, "accounterror.html");
  FormPage page(*body);
  page.requireField("username", form_text::kEnterUsername);
  page.requireField("password", form_text::kEnterCurrentPassword);
  checkNewPassword(page, *body, "newpass", "newpass-confirm", form_text::kChooseNewPassword);
  auto again = [&](int status) { pages.reply(ctx, status, kPage, page.values({"username"})); };
  if (page.refused()) return again(400);
  checkLogin(
      ctx, guard, budget, fieldsOf(*body), database,
      [&](LoginResult loggedIn, const std::string& storedValue) {
        if (loggedIn != LoginResult::LoggedIn) return again(loginRefused(page, loggedIn));
        changeStoredPassword(
            ctx, guard, withStoredValue(*body, storedValue), database,
            [&](ChangeResult result, const std::string&) {
              switch (result) {
                case ChangeResult::Done:
                  // The password was shown to be right: the browser is logged in, as after a
                  // log-in.
                  mark.set(ctx, *usernameOf(fieldsOf(*body)));
                  return http::seeOther(ctx, "/account?changed=password");
                case ChangeResult::WeakPassword:
                  page.fieldError("newpass",
                                  passwordRefusalText(guard, body->text("newpass").value_or(""),
                                                      usernameOf(fieldsOf(*body)).value_or("")) +
                                      ". Nothing was changed.");
                  return again(402);
                case ChangeResult::NoMatch:  // changed or deleted since the log-in step
                  page.formError(form_text::kChangedElsewhere);
                  return again(401);
                case ChangeResult::MissingField:
                  page.formError(form_text::kServerProblem);
                  return again(400);
                case ChangeResult::HashFailed:  // longer passwords are refused above
                case ChangeResult::QueryFailed:
                case ChangeResult::RowsFailed:
                  page.formError(form_text::kServerProblem);
                  return again(500);
              }
            });
      },
      tooManyForm(pages, kPage, "name"));
}

void handleDeleteAccountForm(http::Context& ctx, const Guard& guard, const Pages& pages,
                             const credentials::Store& database, const LoginMark& mark) {
  constexpr std::string_view kPage = "deleteacct.html";
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Login, tooManyForm(pages, kPage, "address"))) {
    return;
  }
  std::optional<RequestBody> body = RequestBody::decodeForm(ctx.request.body);
  if (!body) return pages.reply(ctx, 400, "accounterror.html");
  FormPage page(*body);
  page.requireField("username", form_text::kEnterUsername);
  page.requireField("password", form_text::kEnterCurrentPassword);
  // A post without the box ticked is no decision to delete.
  if (!body->text("confirm-delete")) page.fieldError("confirm-delete", form_text::kTickToDelete);
  auto again = [&](int status) { pages.reply(ctx, status, kPage, page.values({"username"})); };
  if (page.refused()) return again(400);
  checkLogin(
      ctx, guard, budget, fieldsOf(*body), database,
      [&](LoginResult loggedIn, const std::string& storedValue) {
        if (loggedIn != LoginResult::LoggedIn) return again(loginRefused(page, loggedIn));
        deleteStoredAccount(
            ctx, guard, withStoredValue(*body, storedValue), database, [&](ChangeResult result) {
              if (result == ChangeResult::Done) {
                mark.clear(ctx);
                return http::seeOther(ctx, "/account/logout?deleted=true");
              }
              bool raced = result == ChangeResult::NoMatch;
              page.formError(raced ? form_text::kDeletedElsewhere : form_text::kServerProblem);
              again(raced ? 401 : 500);
            });
      },
      tooManyForm(pages, kPage, "name"));
}

}  // namespace accounts
