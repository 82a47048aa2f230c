// The sign-up flow behind both doors: the challenge, the name, the invite, then the account
// made or the request held.
#include <ctime>

#include "accounts/events.h"
#include "accounts/flows.h"
#include "accounts/handlers.h"
#include "accounts/user_name.h"
#include "credentials/password_hash.h"
#include "http/reply.h"
#include "log.h"
#include "metrics/metrics.h"
#include "session/middleware.h"
#include "text/ascii.h"

namespace accounts {
namespace {

// The one bucket of the service budget, shared by every instance on one state store.
constexpr std::string_view kBudgetBucket = "signupbudget:all";

// One line for the operator's listing: controls become spaces.
std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

void ownStoreFailed(std::string_view error) {
  console::errorLine("[ERROR] Failed to query own store in /api/signup at", error);
}

// What the rest of the flow needs once every check has passed.
struct Passed {
  std::string username;
  std::string value;  // the "bcrypt:" value
  std::string reason;
  std::optional<std::string> inviteId;
};

class Placement {
 public:
  Placement(http::Context& ctx, const Guard& guard, const SignupPolicy& policy,
            state::Budget& budget, RequestDatabase& database)
      : ctx_(ctx),
        guard_(guard),
        policy_(policy),
        budget_(budget),
        database_(database),
        now_(std::time(nullptr)) {}

  std::optional<SignupResult> place(const Passed& passed) {
    bool hold = policy_.settings.mode == SignupMode::Approval;
    if (!hold && policy_.settings.budget.count != 0) {
      auto taken = budget_.spend([&](state::Deadline deadline) {
        return guard_.store().take(kBudgetBucket, policy_.settings.budget, deadline);
      });
      if (!taken) {
        console::errorLine("[ERROR] Failed to reach state store in /api/signup at", taken.error());
        http::textReply(ctx_, 500, "Failed to reach state store");
        return std::nullopt;
      }
      // Past the budget nobody is refused: the administrator decides instead.
      hold = !taken->allowed;
      budgetTaken_ = taken->allowed;
    }
    if (hold) return holdSignup(passed);
    return createAccount(passed);
  }

 private:
  SignupResult refusedAfterBudget(SignupResult result) {
    if (budgetTaken_) {
      // A lost refund only leaves the budget one short until it refills.
      auto given = budget_.spend([&](state::Deadline deadline) {
        return guard_.store().refund(kBudgetBucket, policy_.settings.budget, deadline);
      });
      if (!given) {
        console::errorLine("[ERROR] Failed to reach state store in /api/signup at", given.error());
      }
    }
    return result;
  }

  // Takes the invite's use: nullopt when taken (or there is none), else why not.
  std::optional<SignupResult> spendInvite(const Passed& passed) {
    if (!passed.inviteId) return std::nullopt;
    auto spent = policy_.own.spendInvite(*passed.inviteId, now_);
    if (!spent) {
      ownStoreFailed(spent.error());
      return SignupResult::StoreFailed;
    }
    if (!*spent) return SignupResult::BadInvite;
    return std::nullopt;
  }

  void giveBackInvite(const Passed& passed) {
    if (!passed.inviteId) return;
    if (auto given = policy_.own.giveBackInvite(*passed.inviteId); !given) {
      ownStoreFailed(given.error());
    }
  }

  SignupResult createAccount(const Passed& passed) {
    auto held = policy_.own.isHeld(passed.username, now_);
    if (!held) {
      ownStoreFailed(held.error());
      return refusedAfterBudget(SignupResult::StoreFailed);
    }
    if (*held) return refusedAfterBudget(SignupResult::Taken);
    if (auto refused = spendInvite(passed)) return refusedAfterBudget(*refused);
    // Only a name the table holds is taken; any other failure is the database's.
    auto inserted = database_.handle().insert(passed.username, passed.value);
    if (inserted) return SignupResult::Created;
    giveBackInvite(passed);
    if (inserted.error() == credentials::kKeyTakenError) {
      return refusedAfterBudget(SignupResult::Taken);
    }
    metrics::service().databaseErrors.with("/api/signup").add();
    console::errorLine("[ERROR] Failed to insert user in /api/signup at", inserted.error());
    return refusedAfterBudget(SignupResult::InsertFailed);
  }

  SignupResult holdSignup(const Passed& passed) {
    {
      // A name the mail server has cannot be held: approving it could never succeed. Its own
      // handle, closed at once: nothing else of the request needs the database.
      credentials::Handle handle = database_.store().get_db_connection();
      auto existing = handle.lookup(passed.username);
      if (auto closed = handle.close(); !closed && existing)
        existing = std::unexpected(closed.error());
      if (!existing) {
        metrics::service().databaseErrors.with("/api/signup").add();
        console::errorLine("[ERROR] Failed to query database in /api/signup at", existing.error());
        return SignupResult::StoreFailed;
      }
      if (*existing) return SignupResult::Taken;
    }
    if (auto refused = spendInvite(passed)) return *refused;
    auto held = policy_.own.hold({passed.username, passed.value, now_,
                                  clientText(guard_, ctx_.request), oneLine(passed.reason)});
    if (!held || !*held) {
      if (!held) ownStoreFailed(held.error());
      giveBackInvite(passed);
      return held ? SignupResult::Taken : SignupResult::StoreFailed;
    }
    return SignupResult::Held;
  }

  http::Context& ctx_;
  const Guard& guard_;
  const SignupPolicy& policy_;
  state::Budget& budget_;
  RequestDatabase& database_;
  const std::int64_t now_;
  bool budgetTaken_ = false;
};

}  // namespace

namespace {

// What a refused sign-up's line says of it; empty for results that are not refusals.
std::string_view refusal(SignupResult result) {
  switch (result) {
    case SignupResult::BadToken:
      return "no valid challenge";
    case SignupResult::BadCaptcha:
      return "wrong captcha answer";
    case SignupResult::BadUsername:
      return "name not allowed";
    case SignupResult::BadInvite:
      return "wrong invite code";
    case SignupResult::LongReason:
      return "reason too long";
    case SignupResult::WeakPassword:
      return "password refused";
    case SignupResult::Taken:
      return "name taken";
    default:
      return "";
  }
}

std::optional<SignupResult> signUpOnce(http::Context& ctx, const Guard& guard,
                                       const SignupPolicy& policy, state::Budget& budget,
                                       const FieldReader& field, RequestDatabase& database);

}  // namespace

std::optional<SignupResult> signUp(http::Context& ctx, const Guard& guard,
                                   const SignupPolicy& policy, state::Budget& budget,
                                   const FieldReader& field, RequestDatabase& database) {
  std::optional<SignupResult> result = signUpOnce(ctx, guard, policy, budget, field, database);
  if (!result) return result;
  std::string name = field("username").value_or("");
  if (*result == SignupResult::Created) {
    logEvent(Event::SignupCreated, clientText(guard, ctx.request), name);
  } else if (*result == SignupResult::Held) {
    logEvent(Event::SignupHeld, clientText(guard, ctx.request), name);
  } else if (std::string_view why = refusal(*result); !why.empty()) {
    logEvent(Event::SignupRefused, clientText(guard, ctx.request), name, why);
  }
  return result;
}

namespace {

std::optional<SignupResult> signUpOnce(http::Context& ctx, const Guard& guard,
                                       const SignupPolicy& policy, state::Budget& budget,
                                       const FieldReader& field, RequestDatabase& database) {
  session::Accessor& session = session::sessionOf(ctx);
  const SignupSettings& settings = policy.settings;

  std::optional<std::string> token = field("unique_token");
  if (!token) return SignupResult::MissingField;
  std::optional<std::string> expectedToken = session.get("id");
  if (!expectedToken || *expectedToken != *token) return SignupResult::BadToken;

  std::optional<std::string> captchaAnswer = field("captcha");
  if (!captchaAnswer) return SignupResult::MissingField;
  std::optional<std::string> username = field("username");
  if (!username) return SignupResult::MissingField;
  std::string invite;
  if (settings.mode == SignupMode::Invite) invite = field("invite").value_or("");
  std::string reason;
  if (settings.askReason) reason = field("reason").value_or("");
  // Checked before the challenge is spent: the form itself bounds it, so only a page that
  // skipped that gets here.
  if (reason.size() > SignupSettings::kMaxReasonBytes) return SignupResult::LongReason;
  std::optional<std::string> expectedAnswer = session.get("captcha");

  // The cookie alone cannot end a challenge: a client that keeps the old cookie could replay
  // it. So the token is spent in the state store, once, and only within its lifetime; a wrong
  // answer or name spends it too, so one solved image cannot probe names or be retried.
  switch (guard.spendChallenge(ctx, budget, *token, session.savedAt())) {
    case Guard::Spend::Spent:
      break;
    case Guard::Spend::Refused:
      return SignupResult::BadToken;
    case Guard::Spend::StoreFailed:
      return std::nullopt;  // answered
  }

  // The challenge ends here also in the cookie this reply carries.
  session.erase("captcha");
  session.erase("id");
  if (auto saved = session.save(ctx.response); !saved) {
    console::errorLine("[ERROR] Failed to save session in /api/signup at", saved.error());
    return SignupResult::SaveFailed;
  }

  if (!expectedAnswer || *expectedAnswer != *captchaAnswer) {
    return SignupResult::BadCaptcha;
  }
  if (!acceptableUsername(*username) || guard.isReserved(*username)) {
    return SignupResult::BadUsername;
  }

  Passed passed{*username, {}, std::move(reason), std::nullopt};
  if (settings.mode == SignupMode::Invite) {
    auto usable = policy.own.usableInvite(invite, std::time(nullptr));
    if (!usable) {
      ownStoreFailed(usable.error());
      return SignupResult::StoreFailed;
    }
    if (!*usable) return SignupResult::BadInvite;
    passed.inviteId = std::move(*usable);
  }

  std::optional<std::string> password = field("password");
  if (!password) return SignupResult::MissingField;
  if (guard.refusePassword(*password, *username)) return SignupResult::WeakPassword;
  auto value = credentials::computeBcrypt(10, *password);
  if (!value) {
    console::errorLineNoColon("[ERROR] Failed to hash password in /api/signup at", value.error());
    return SignupResult::HashFailed;
  }
  passed.value = std::move(*value);
  return Placement(ctx, guard, policy, budget, database).place(passed);
}

}  // namespace

}  // namespace accounts
