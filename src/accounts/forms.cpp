// The form posts of the default pages, for browsers without scripts: the same flows as the
// JSON endpoints, answered with pages. One that succeeds answers 303 with the page of its
// result; one that is refused answers with the same form again (accounts/form_page.h).
#include <algorithm>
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

// The wait in English words, for templates written before the pages had languages: seconds
// up to a minute, then whole minutes rounded up.
std::string waitInEnglish(std::int64_t seconds) {
  if (seconds <= 1) return "a second";
  if (seconds < 60) return std::to_string(seconds) + " seconds";
  std::int64_t minutes = (seconds + 59) / 60;
  return minutes == 1 ? "a minute" : std::to_string(minutes) + " minutes";
}

// The wait as the toomany page words it: "waitseconds" up to a minute, else "waitminutes"
// (rounded up), besides "wait" in English words.
std::map<std::string, std::string> waitValues(std::int64_t seconds) {
  std::map<std::string, std::string> values = {{"wait", waitInEnglish(seconds)}};
  if (seconds < 60) {
    values["waitseconds"] = std::to_string(seconds <= 1 ? 1 : seconds);
  } else {
    values["waitminutes"] = std::to_string((seconds + 59) / 60);
  }
  return values;
}

// Which limit refused a form and how long to wait: one per client "address", or the failed
// log-ins of one "name" (whose owner can still log in from a browser used before). Seconds up
// to a minute, then whole minutes rounded up.
std::string tooManyText(const FormPage& page, std::string_view limit,
                        std::int64_t retryAfterSeconds) {
  const bool name = limit == "name";
  std::int64_t seconds = std::max<std::int64_t>(retryAfterSeconds, 1);
  std::int64_t minutes = (seconds + 59) / 60;
  std::string wait;
  if (seconds == 1) {
    wait = page.text(name ? FormText::WaitSecondOrKnownBrowser : FormText::WaitSecondThenRetry);
  } else if (seconds < 60) {
    wait = page.text(name ? FormText::WaitSecondsOrKnownBrowser : FormText::WaitSecondsThenRetry,
                     {std::to_string(seconds)});
  } else if (minutes == 1) {
    wait = page.text(name ? FormText::WaitMinuteOrKnownBrowser : FormText::WaitMinuteThenRetry);
  } else {
    wait = page.text(name ? FormText::WaitMinutesOrKnownBrowser : FormText::WaitMinutesThenRetry,
                     {std::to_string(minutes)});
  }
  return page.text(name ? FormText::TooManyForName : FormText::TooManyFromNetwork) + " " + wait;
}

// A new password refused by the rules: why, in the page's language.
std::string refusalText(const FormPage& page, const Guard& guard, std::string_view password,
                        std::string_view username) {
  std::optional<PasswordRefusal> refusal = guard.refusePassword(password, username);
  if (!refusal) return {};
  switch (*refusal) {
    case PasswordRefusal::Empty:  // the form asks for a password before the rules
      return page.text(FormText::ChoosePassword);
    case PasswordRefusal::TooShort:
      return page.text(FormText::PasswordTooShort,
                       {std::to_string(guard.settings().passwordRules.minLength)});
    case PasswordRefusal::HasUsername:
      return page.text(FormText::PasswordHasName);
    case PasswordRefusal::EasyToGuess:
      return page.text(FormText::PasswordEasyToGuess);
  }
  return {};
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
    FormPage page(*body, pages.languageOf(ctx));
    page.formError(tooManyText(page, limit, retryAfterSeconds));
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
                      std::string_view confirmId, FormText emptyMessage) {
  std::optional<std::string> pass = body.text(id);
  bool given = !page.requireField(id, emptyMessage);
  if (given && pass && pass->size() > kMaxPasswordBytes) {
    page.fieldError(id, page.text(FormText::PasswordTooLong, {std::to_string(pass->size())}));
  }
  if (!page.requireField(confirmId, FormText::RepeatPassword) && given &&
      pass != body.text(confirmId)) {
    page.fieldError(confirmId, FormText::PasswordsDiffer);
  }
}

// The log-in step of a log-in, change or deletion refused: why, on the form's page; the status
// the JSON endpoint would answer.
int loginRefused(FormPage& page, LoginResult result) {
  switch (result) {
    case LoginResult::UnknownUser:
      page.fieldError("username", FormText::UnknownUser);
      return 401;
    case LoginResult::WrongPassword:
      page.wrongPassword("password");
      return 403;
    case LoginResult::MissingField:
      page.formError(FormText::ServerProblem);
      return 400;
    case LoginResult::QueryFailed:
    case LoginResult::LoggedIn:
      break;
  }
  page.formError(FormText::ServerProblem);
  return 500;
}

// What a change or a deletion of a form names: the name as typed (folded), the value the
// log-in step found stored for it, and the new password of a change.
AccountChange formChange(const RequestBody& body, const LoginOutcome& login) {
  return {usernameOf(fieldsOf(body)), login.storedValue, body.text("newpass")};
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
  FormPage page(*body, pages.languageOf(ctx));
  page.requireField("username", FormText::EnterNewUsername);
  if (policy.settings.mode == SignupMode::Invite) {
    page.requireField("invite", FormText::EnterInvite, true);
  }
  checkNewPassword(page, *body, "password", "password-confirm", FormText::ChoosePassword);
  page.requireField("captcha", FormText::EnterCaptcha, true);
  // Always with a new image: a challenge that met the flow is spent. fill holds fields filled
  // in for the person instead of what was typed.
  auto again = [&](int status, const std::map<std::string, std::string>& fill = {}) {
    std::map<std::string, std::string> values = page.values({"username", "invite", "reason"});
    for (const auto& [name, text] : fill) values[name] = text;
    showSignupForm(ctx, pages, policy, status, std::move(values));
  };
  if (page.refused()) return again(400);
  const std::string typedName = body->text("username").value_or("");
  RequestDatabase db(ctx, database, kSignupCloseMessage);
  std::optional<SignupResult> result = signUp(ctx, guard, policy, budget, fieldsOf(*body), db);
  if (!result) return;
  switch (*result) {
    case SignupResult::MissingField:  // no form token: not a post of the page
      return pages.reply(ctx, 400, "signuperror.html");
    case SignupResult::BadToken:
      page.fieldError("captcha", FormText::ExpiredForm);
      return again(403);
    case SignupResult::BadCaptcha:
      page.fieldError("captcha", FormText::CaptchaMismatch);
      return again(400);
    case SignupResult::BadUsername: {
      // "Mary.Smith": the name meant is filled in, to take with the new image.
      std::optional<std::string> lower = lowerCaseSuggestion(typedName);
      if (lower && !guard.isReserved(*lower)) {
        page.fieldError("username", page.text(FormText::UseLowerCase, {*lower}));
        return again(402, {{"username", *lower}});
      }
      if (!lower && !acceptableUsername(typedName)) {
        page.fieldError("username", FormText::UnusableName);
        return again(402);
      }
      page.fieldError("username", FormText::ReservedName);
      return again(402);
    }
    case SignupResult::BadInvite:
      page.fieldError("invite", FormText::BadInvite);
      return again(403);
    case SignupResult::LongReason:
      page.fieldError("reason", FormText::LongReason);
      return again(413);
    case SignupResult::WeakPassword:
      page.fieldError("password",
                      refusalText(page, guard, body->text("password").value_or(""), typedName) +
                          " " + page.text(FormText::TypeNewPasswordTwice));
      return again(402);
    case SignupResult::Taken:
      page.fieldError("username", FormText::Taken);
      return again(501);
    case SignupResult::HashFailed:  // longer passwords are refused above: the server's own
    case SignupResult::SaveFailed:
    case SignupResult::StoreFailed:
    case SignupResult::InsertFailed:
      page.formError(FormText::ServerProblem);
      return again(500);
    case SignupResult::Held:
      return http::seeOther(ctx, "/held?" + nameQuery(*body->text("username")));
    case SignupResult::Created:
      return http::seeOther(ctx, "/success?" + nameQuery(*body->text("username")));
  }
}

void handleLoginForm(http::Context& ctx, const Guard& guard, const Pages& pages,
                     const credentials::Store& database, const LoginMark& mark) {
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Login, tooManyForm(pages, "login.html", "address"))) {
    return;
  }
  std::optional<RequestBody> body = RequestBody::decodeForm(ctx.request.body);
  if (!body) return pages.reply(ctx, 400, "loginerror.html");
  FormPage page(*body, pages.languageOf(ctx));
  page.requireField("username", FormText::EnterUsername);
  page.requireField("password", FormText::EnterPassword);
  if (page.refused()) return pages.reply(ctx, 400, "login.html", page.values({"username"}));
  RequestDatabase db(ctx, database, kLoginCloseMessage);
  std::optional<LoginOutcome> login =
      checkLogin(ctx, guard, budget, fieldsOf(*body), db, tooManyForm(pages, "login.html", "name"));
  if (!login) return;
  if (login->result != LoginResult::LoggedIn) {
    int status = loginRefused(page, login->result);
    return pages.reply(ctx, status, "login.html", page.values({"username"}));
  }
  mark.set(ctx, usernameOf(fieldsOf(*body)).value_or(""));
  http::seeOther(ctx, "/account");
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
  FormPage page(*body, pages.languageOf(ctx));
  page.requireField("username", FormText::EnterUsername);
  page.requireField("password", FormText::EnterCurrentPassword);
  checkNewPassword(page, *body, "newpass", "newpass-confirm", FormText::ChooseNewPassword);
  auto again = [&](int status) { pages.reply(ctx, status, kPage, page.values({"username"})); };
  if (page.refused()) return again(400);
  // Closed last, after the change's own handle.
  RequestDatabase loginDb(ctx, database, kLoginCloseMessage);
  std::optional<LoginOutcome> login =
      checkLogin(ctx, guard, budget, fieldsOf(*body), loginDb, tooManyForm(pages, kPage, "name"));
  if (!login) return;
  if (login->result != LoginResult::LoggedIn) return again(loginRefused(page, login->result));
  RequestDatabase changeDb(ctx, database, kChangeCloseMessage);
  AccountChange change = formChange(*body, *login);
  switch (changeStoredPassword(ctx, guard, change, changeDb).result) {
    case ChangeResult::Done:
      // The password was shown to be right: the browser is logged in, as after a log-in.
      mark.set(ctx, change.username.value_or(""));
      return http::seeOther(ctx, "/account?changed=password");
    case ChangeResult::WeakPassword:
      page.fieldError("newpass", refusalText(page, guard, change.newPassword.value_or(""),
                                             change.username.value_or("")) +
                                     " " + page.text(FormText::NothingChanged));
      return again(402);
    case ChangeResult::NoMatch:  // changed or deleted since the log-in step
      page.formError(FormText::ChangedElsewhere);
      return again(401);
    case ChangeResult::MissingField:
      page.formError(FormText::ServerProblem);
      return again(400);
    case ChangeResult::HashFailed:  // longer passwords are refused above
    case ChangeResult::QueryFailed:
    case ChangeResult::RowsFailed:
      page.formError(FormText::ServerProblem);
      return again(500);
  }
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
  FormPage page(*body, pages.languageOf(ctx));
  page.requireField("username", FormText::EnterUsername);
  page.requireField("password", FormText::EnterCurrentPassword);
  // A post without the box ticked is no decision to delete.
  if (!body->text("confirm-delete")) page.fieldError("confirm-delete", FormText::TickToDelete);
  auto again = [&](int status) { pages.reply(ctx, status, kPage, page.values({"username"})); };
  if (page.refused()) return again(400);
  RequestDatabase loginDb(ctx, database, kLoginCloseMessage);
  std::optional<LoginOutcome> login =
      checkLogin(ctx, guard, budget, fieldsOf(*body), loginDb, tooManyForm(pages, kPage, "name"));
  if (!login) return;
  if (login->result != LoginResult::LoggedIn) return again(loginRefused(page, login->result));
  RequestDatabase deleteDb(ctx, database, kDeleteCloseMessage);
  ChangeResult result = deleteStoredAccount(ctx, guard, formChange(*body, *login), deleteDb);
  if (result == ChangeResult::Done) {
    mark.clear(ctx);
    return http::seeOther(ctx, "/account/logout?deleted=true");
  }
  bool raced = result == ChangeResult::NoMatch;
  page.formError(raced ? FormText::DeletedElsewhere : FormText::ServerProblem);
  again(raced ? 401 : 500);
}

}  // namespace accounts
