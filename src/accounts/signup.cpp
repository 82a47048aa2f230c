/*
 * Serves the sign-up page and the submission of its form, turning each outcome of the flow into a
 * reply. Showing the page draws a captcha and a random token, keeps the answer and the token in
 * the session, and sends the image and the same token to the browser. The submission must bring
 * that token back for the flow to accept it. Both handlers answer the closed mode first, then ask
 * the guard for admission, and the submission hands the same budget object on to the flow.
 */
#include <map>
#include <optional>

#include "accounts/flows.h"
#include "accounts/handlers.h"
#include "accounts/request_body.h"
#include "captcha/captcha.h"
#include "http/reply.h"
#include "log.h"
#include "metrics/metrics.h"
#include "seam/failure_seam.h"
#include "secure_random.h"
#include "session/base64.h"
#include "session/middleware.h"

namespace accounts {
namespace {

// Letters and digits without l, I, 0 and 1, 58 in all; genSalt picks by remainder, so byte 60
// gives index 2, the letter c.
constexpr std::string_view kSaltAlphabet =
    "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNOPQRSTUVWXYZ23456789";

// See failCaptchaEncodingForTesting.
constinit seam::FailureSeam pngFailure;

// Where the sign-up page's PNG goes: appended to png, unless a test makes every write fail.
captcha::Sink pngSink(std::string& png) {
  std::optional<std::string> failure = pngFailure.failure();
  if (!failure) return captcha::appendTo(png);
  return [text = std::move(*failure)](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(text);
  };
}

}  // namespace

std::string genSalt(std::int64_t length) {
  // Checked before the cast to size_t, which would turn a negative length into a huge allocation;
  // the caller gets an empty string instead.
  if (length < 1) {
    console::errorLine("[ERROR] Known in genSalt() at", "Salt length must be at least one.");
    return {};
  }
  std::string bytes(static_cast<size_t>(length), '\0');
  if (auto filled = secure_random::fill(bytes); !filled) {
    // Unfilled bytes stay zero; the token is still made from them.
    console::errorLine("[ERROR] Unknown in genSalt() at", filled.error());
  }
  std::string salt;
  salt.reserve(bytes.size());
  for (unsigned char byte : bytes) salt += kSaltAlphabet[byte % kSaltAlphabet.size()];
  return salt;
}

void showSignupForm(http::Context& ctx, const Pages& pages, const SignupPolicy& policy, int status,
                    std::map<std::string, std::string> values) {
  const SignupSettings& settings = policy.settings;
  values["mode"] = modeName(settings.mode);
  if (!settings.adminContact.empty()) {
    values["admincontact"] = settings.adminContact;
    values["admincontacthref"] = contactHref(settings.adminContact);
  }
  // Returns before the session is touched, so a closed page draws no captcha and saves no session.
  if (settings.mode == SignupMode::Closed) return pages.reply(ctx, status, "signup.html", values);
  if (settings.askReason) values["askreason"] = "true";

  session::Accessor& session = session::sessionOf(ctx);
  std::string token = genSalt(512);

  session::CookieOptions options = session.defaults();
  options.path = "";
  options.maxAge = 0;
  options.sameSite = session::SameSite::Strict;
  session.setOptions(options);

  auto challenge = captcha::New(500, 100);
  metrics::service().captchas.add();
  if (!challenge) {
    console::errorLine("[ERROR] Failed to generate captcha at", challenge.error());
    return http::textReply(ctx, 500, "Failed to generate captcha");
  }
  // signUp later compares both with the submitted fields, so the token stored here and the one put
  // on the page must be the same.
  session.set("captcha", challenge->Text);
  session.set("id", token);
  // Saved ahead of the page, so a failure can still be answered with a plain 500 instead of a form
  // whose token no session knows.
  if (auto saved = session.save(ctx.response); !saved) {
    console::errorLine("[ERROR] Failed to save session in /login at", saved.error());
    return http::textReply(ctx, 500, "Failed to save session");
  }

  std::string png;
  if (auto written = challenge->WriteImage(pngSink(png)); !written) {
    console::errorLine("[ERROR] Failed to encode captcha at", written.error());
    return http::textReply(ctx, 500, "Failed to encode captcha");
  }
  values["captcha_image"] = session::base64Encode(png, session::Alphabet::Standard);
  values["unique_token"] = token;
  pages.reply(ctx, status, "signup.html", values);
}

void handleSignupPage(http::Context& ctx, const Guard& guard, const Pages& pages,
                      const SignupPolicy& policy) {
  if (policy.settings.mode == SignupMode::Closed) return showSignupForm(ctx, pages, policy, 200);
  // Before any captcha work: drawing one is what a flood of this page costs.
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Challenge)) return;
  std::map<std::string, std::string> values;
  // An invite link fills the field.
  if (policy.settings.mode == SignupMode::Invite) {
    // A query string has the same name=value form as a form body; a malformed one gives nullopt
    // and the page opens with the field empty.
    std::optional<RequestBody> query = RequestBody::decodeForm(ctx.request.query);
    std::optional<std::string> invite = query ? query->text("invite") : std::nullopt;
    if (invite) values["invite"] = *invite;
  }
  showSignupForm(ctx, pages, policy, 200, std::move(values));
}

void showHeldPage(http::Context& ctx, const Pages& pages, const SignupPolicy& policy, int status,
                  const std::string& username) {
  std::map<std::string, std::string> values;
  if (!username.empty()) values["username"] = username;
  if (!policy.settings.adminContact.empty()) {
    values["admincontact"] = policy.settings.adminContact;
    values["admincontacthref"] = contactHref(policy.settings.adminContact);
  }
  // Rounds up to whole days: 86400 seconds give 1 and 86401 give 2, so even a lifetime of one
  // second shows as 1.
  values["lifetimedays"] = std::to_string((policy.settings.pendingLifetime + 86399) / 86400);
  pages.reply(ctx, status, "held.html", values);
}

void failCaptchaEncodingForTesting(std::optional<std::string> errorText) {
  pngFailure.set(std::move(errorText));
}

void handleSignup(http::Context& ctx, const Guard& guard, const Pages& pages,
                  const SignupPolicy& policy, const credentials::Store& database) {
  // signUp itself does not test for the closed mode and would treat it like Open, so the request
  // must stop here.
  if (policy.settings.mode == SignupMode::Closed) {
    return http::textReply(ctx, 403, "Sign-up is closed");
  }
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Signup)) return;
  std::optional<RequestBody> body = RequestBody::decode(ctx.request.body);
  if (!body) return http::invalidJsonReply(ctx);
  RequestDatabase db(ctx, database, kSignupCloseMessage);
  std::optional<SignupResult> result = signUp(ctx, guard, policy, budget, fieldsOf(*body), db);
  // Without a result the flow has written its own reply, such as the 500 for an unreachable state
  // store, so nothing may be added.
  if (!result) return;
  switch (*result) {
    case SignupResult::MissingField:
      return http::invalidJsonReply(ctx);
    case SignupResult::BadToken:
      return pages.reply(ctx, 403, "badtoken.html");
    case SignupResult::BadCaptcha:
      return pages.reply(ctx, 400, "badcaptcha.html");
    case SignupResult::BadUsername:
      return http::textReply(ctx, 402, "Invalid username");
    case SignupResult::BadInvite:
      return http::textReply(ctx, 403, "Invalid invite code");
    case SignupResult::LongReason:
      return http::textReply(ctx, 413, "Reason too long");
    case SignupResult::WeakPassword:
      // This result comes only after the flow has found both fields, so the two optionals hold
      // text.
      return http::textReply(
          ctx, 402, passwordRefusalText(guard, *body->text("password"), *body->text("username")));
    case SignupResult::SaveFailed:
      return http::textReply(ctx, 500, "Failed to save session");
    case SignupResult::HashFailed:
      return http::textReply(ctx, 500, "Failed to hash password");
    case SignupResult::StoreFailed:
      return http::textReply(ctx, 500, "Failed to query database");
    // Covers a name in the credentials table as well as one in a held request.
    case SignupResult::Taken:
      return http::textReply(ctx, 501, "Username taken");
    case SignupResult::InsertFailed:
      return http::textReply(ctx, 500, "Failed to query database");
    case SignupResult::Held:
      return http::textReply(ctx, 202, "Held for approval");
    case SignupResult::Created:
      return http::textReply(ctx, 200, "Success");
  }
}

}  // namespace accounts
