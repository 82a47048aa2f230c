#include <atomic>
#include <mutex>

#include "accounts/flows.h"
#include "accounts/handlers.h"
#include "accounts/request_body.h"
#include "captcha/captcha.h"
#include "credentials/password_hash.h"
#include "http/reply.h"
#include "log.h"
#include "secure_random.h"
#include "session/base64.h"
#include "session/middleware.h"

namespace accounts {
namespace {

constexpr std::string_view kSaltAlphabet =
    "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNOPQRSTUVWXYZ23456789";

// See failCaptchaEncodingForTesting. Requests look at the flag only, so serving never takes
// the lock.
std::atomic<bool> pngFailureSet{false};
std::mutex pngFailureMutex;
std::optional<std::string> pngFailure;

// Where the sign-up page's PNG goes: appended to png, unless a test makes every write fail.
captcha::Sink pngSink(std::string& png) {
  if (!pngFailureSet.load(std::memory_order_acquire)) return captcha::appendTo(png);
  std::lock_guard lock(pngFailureMutex);
  if (!pngFailure) return captcha::appendTo(png);
  return [text = *pngFailure](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(text);
  };
}

// User names that the mail server can deliver to: "^[a-zA-Z0-9.]+$". The mail server folds
// names to lower case before it looks them up, so a name with an upper-case letter could
// never log in to mail; such names are refused too.
bool acceptableUsername(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
    if (!allowed) return false;
  }
  return true;
}

// Steps after the handle is open; the caller closes it whatever happens here.
void createAccount(const FieldReader& field, const std::string& username,
                   credentials::Handle& handle, const std::function<void(SignupResult)>& answer) {
  std::optional<std::string> password = field("password");
  if (!password) return answer(SignupResult::MissingField);
  auto value = credentials::computeBcrypt(10, *password);
  if (!value) {
    console::errorLineNoColon("[ERROR] Failed to hash password in /api/signup at", value.error());
    return answer(SignupResult::HashFailed);
  }
  auto inserted = handle.insert(username, *value);
  if (!inserted) {
    if (inserted.error() == credentials::kKeyTakenError) return answer(SignupResult::Taken);
    console::errorLine("[ERROR] Failed to insert user in /api/signup at", inserted.error());
    return answer(SignupResult::InsertFailed);
  }
  answer(SignupResult::Created);
}

}  // namespace

std::string genSalt(std::int64_t length) {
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

void handleSignupPage(http::Context& ctx, const Guard& guard, const Pages& pages) {
  // Before any captcha work: drawing one is what a flood of this page costs.
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Challenge)) return;
  session::Accessor& session = session::sessionOf(ctx);
  std::string token = genSalt(512);

  session::CookieOptions options = session.defaults();
  options.path = "";
  options.maxAge = 0;
  options.sameSite = session::SameSite::Strict;
  session.setOptions(options);

  auto challenge = captcha::New(500, 100);
  if (!challenge) {
    console::errorLine("[ERROR] Failed to generate captcha at", challenge.error());
    return http::textReply(ctx, 500, "Failed to generate captcha");
  }
  session.set("captcha", challenge->Text);
  session.set("id", token);
  if (auto saved = session.save(ctx.response); !saved) {
    console::errorLine("[ERROR] Failed to save session in /login at", saved.error());
    return http::textReply(ctx, 500, "Failed to save session");
  }

  std::string png;
  if (auto written = challenge->WriteImage(pngSink(png)); !written) {
    console::errorLine("[ERROR] Failed to encode captcha at", written.error());
    return http::textReply(ctx, 500, "Failed to encode captcha");
  }
  pages.reply(ctx, 200, "signup.html",
              {{"captcha_image", session::base64Encode(png, session::Alphabet::Standard)},
               {"unique_token", token}});
}

void failCaptchaEncodingForTesting(std::optional<std::string> errorText) {
  std::lock_guard lock(pngFailureMutex);
  pngFailureSet.store(errorText.has_value(), std::memory_order_release);
  pngFailure = std::move(errorText);
}

void signUp(http::Context& ctx, const Guard& guard, state::Budget& budget, const FieldReader& field,
            const credentials::Store& database, const std::function<void(SignupResult)>& answer) {
  session::Accessor& session = session::sessionOf(ctx);

  std::optional<std::string> token = field("unique_token");
  if (!token) return answer(SignupResult::MissingField);
  std::optional<std::string> expectedToken = session.get("id");
  if (!expectedToken || *expectedToken != *token) return answer(SignupResult::BadToken);

  std::optional<std::string> captchaAnswer = field("captcha");
  if (!captchaAnswer) return answer(SignupResult::MissingField);
  std::optional<std::string> expectedAnswer = session.get("captcha");
  if (!expectedAnswer || *expectedAnswer != *captchaAnswer) {
    return answer(SignupResult::BadCaptcha);
  }

  std::optional<std::string> username = field("username");
  if (!username) return answer(SignupResult::MissingField);
  if (!acceptableUsername(*username) || guard.isReserved(*username)) {
    return answer(SignupResult::BadUsername);
  }

  // The cookie alone cannot end a challenge: a client that keeps the old cookie could replay
  // it. So the token is spent in the state store, once, and only within its lifetime.
  switch (guard.spendChallenge(ctx, budget, *token, session.savedAt())) {
    case Guard::Spend::Spent:
      break;
    case Guard::Spend::Refused:
      return answer(SignupResult::BadToken);
    case Guard::Spend::StoreFailed:
      return;  // answered
  }

  // The challenge ends here also in the cookie this reply carries.
  session.erase("captcha");
  session.erase("id");
  if (auto saved = session.save(ctx.response); !saved) {
    console::errorLine("[ERROR] Failed to save session in /api/signup at", saved.error());
    return answer(SignupResult::SaveFailed);
  }

  credentials::Handle handle = database.get_db_connection();
  createAccount(field, *username, handle, answer);
  closeDatabase(ctx, handle, "[ERROR] Failed to defer database connection in /api/signup at");
}

void handleSignup(http::Context& ctx, const Guard& guard, const Pages& pages,
                  const credentials::Store& database) {
  state::Budget budget;
  if (!guard.admit(ctx, budget, Guard::Limit::Signup)) return;
  std::optional<RequestBody> body = RequestBody::decode(ctx.request.body);
  if (!body) return http::invalidJsonReply(ctx);
  signUp(ctx, guard, budget, fieldsOf(*body), database, [&ctx, &pages](SignupResult result) {
    switch (result) {
      case SignupResult::MissingField:
        return http::invalidJsonReply(ctx);
      case SignupResult::BadToken:
        return pages.reply(ctx, 403, "badtoken.html");
      case SignupResult::BadCaptcha:
        return pages.reply(ctx, 400, "badcaptcha.html");
      case SignupResult::BadUsername:
        return http::textReply(ctx, 402, "Invalid username");
      case SignupResult::SaveFailed:
        return http::textReply(ctx, 500, "Failed to save session");
      case SignupResult::HashFailed:
        return http::textReply(ctx, 500, "Failed to hash password");
      case SignupResult::Taken:
        return http::textReply(ctx, 501, "Username taken");
      case SignupResult::InsertFailed:
        return http::textReply(ctx, 500, "Failed to query database");
      case SignupResult::Created:
        return http::textReply(ctx, 200, "Success");
    }
  });
}

}  // namespace accounts
