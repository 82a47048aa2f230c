// Who may sign up, and what becomes of a sign-up: the mode, the service-wide budget, the
// held requests' lifetime and the texts the pages show about it.
//
// Read once at start-up (by the service and by the operator's commands) and only read
// afterwards; safe for concurrent use.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "abuse/rate.h"
#include "config/config.h"
#include "credentials/store.h"
#include "ownstore/own_store.h"

namespace accounts {

enum class SignupMode {
  Open,      // accounts are made at once, while the service budget lasts; held past it
  Approval,  // every sign-up is held for the administrator
  Invite,    // a sign-up needs an invite code; held past the service budget
  Closed,    // nobody may sign up
};

struct SignupSettings {
  static constexpr std::int64_t kDefaultPendingLifetime = 30LL * 86400;
  static constexpr abuse::Rate kDefaultBudget{200, 86400};
  // Longest reason kept: what 500 characters of the form take in UTF-8 at most.
  static constexpr std::size_t kMaxReasonBytes = 1500;

  SignupMode mode = SignupMode::Open;
  std::string adminContact;  // a mail address or an http(s) URL, or empty
  bool askReason = false;
  std::int64_t pendingLifetime = kDefaultPendingLifetime;
  abuse::Rate budget = kDefaultBudget;  // all clients together
  std::string ownLocation = "quillon.db";
  std::string publicUrl;  // the base of invite links, or empty for http://host:port
};

// Reads Config.signupmode, admincontact, askreason, pendinglifetime, signupbudget, ownlocation
// and publicurl; the empty text gives each default. The error names the first bad setting,
// its value and where it was set (config::valueError).
std::expected<SignupSettings, std::string> readSignupSettings(const config::Config& configuration);

// "open", "approval", "invite" or "closed".
std::string_view modeName(SignupMode mode);

// The contact as a link target: "mailto:" before a mail address, a URL as it is.
std::string contactHref(std::string_view contact);

// The sign-up settings and the store where held sign-ups and invites live: Quillon's own
// tables in the PostgreSQL database of database, else the SQLite file at ownLocation.
struct SignupPolicy {
  SignupSettings settings;
  ownstore::OwnStore own;

  static SignupPolicy open(SignupSettings settings, const credentials::Store& database);
};

}  // namespace accounts
