/*
 * Reads the sign-up settings from the configuration and prepares them for the pages and the store.
 * The parsers trim blanks and return nullopt for a value to refuse, while an empty text is
 * accepted as the default or as unset. Reading stops at the first refused setting, so later ones
 * go unchecked. The finished settings then help choose where held sign-ups and invites are kept.
 */
#include "accounts/signup_settings.h"

#include <algorithm>
#include <optional>

#include "config/values.h"
#include "text/ascii.h"

namespace accounts {
namespace {

// Whole seconds, at least 1, within 32 bits.
constexpr std::uint64_t kLongestLifetime = 4294967295;

// Compares exactly after trimming, so "invite" between blanks is accepted and "Invite" is refused;
// the empty name stands for the default.
std::optional<SignupMode> parseMode(std::string_view text) {
  std::string_view s = ascii::trimBlanks(text);
  struct {
    std::string_view name;
    SignupMode mode;
  } modes[] = {{"", SignupMode::Open},
               {"open", SignupMode::Open},
               {"approval", SignupMode::Approval},
               {"invite", SignupMode::Invite},
               {"closed", SignupMode::Closed}};
  for (const auto& m : modes) {
    if (s == m.name) return m.mode;
  }
  return std::nullopt;
}

// Text a page may show and link to: no blanks, controls, quotes or angle brackets.
bool plainText(std::string_view s) {
  // Judged as unsigned bytes, so UTF-8 text from 0x80 up passes; as signed char those bytes would
  // be negative and fall under the 0x20 test.
  return !s.empty() && std::ranges::none_of(s, [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\';
  });
}

bool isHttpUrl(std::string_view s) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (s.size() > scheme.size() && ascii::equalsIgnoreCase(s.substr(0, scheme.size()), scheme)) {
      return plainText(s);
    }
  }
  return false;
}

bool isMailAddress(std::string_view s) {
  // Wants one @ with text on both sides: "a@b" passes, while "@b", "a@" and "a@b@c" do not. The
  // ban on colons refuses "mailto:a@b", to which contactHref would add a second prefix.
  auto at = s.find('@');
  return plainText(s) && at != 0 && at != std::string_view::npos && at + 1 < s.size() &&
         s.find('@', at + 1) == std::string_view::npos && s.find(':') == std::string_view::npos;
}

std::optional<std::string> parseContact(std::string_view text) {
  std::string_view s = ascii::trimBlanks(text);
  if (s.empty() || isHttpUrl(s) || isMailAddress(s)) return std::string(s);
  return std::nullopt;
}

std::optional<std::string> parsePublicUrl(std::string_view text) {
  std::string_view s = ascii::trimBlanks(text);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.empty() || isHttpUrl(s)) return std::string(s);
  return std::nullopt;
}

}  // namespace

std::expected<SignupSettings, std::string> readSignupSettings(const config::Config& configuration) {
  SignupSettings settings;
  auto refuse = [&](std::string_view key, std::string_view reason) {
    return std::unexpected(config::valueError(configuration, key, reason));
  };
  auto mode = parseMode(configuration.get("Config.signupmode"));
  if (!mode) {
    return refuse("Config.signupmode",
                  "not a sign-up mode (want open, approval, invite or closed)");
  }
  settings.mode = *mode;
  auto contact = parseContact(configuration.get("Config.admincontact"));
  if (!contact) return refuse("Config.admincontact", "not a mail address or an http(s) URL");
  settings.adminContact = std::move(*contact);
  auto ask = config::readTruth(configuration, "Config.askreason", false);
  if (!ask) return std::unexpected(ask.error());
  settings.askReason = *ask;
  auto lifetime =
      config::readWholeNumber(configuration, "Config.pendinglifetime",
                              SignupSettings::kDefaultPendingLifetime, 1, kLongestLifetime);
  if (!lifetime) return std::unexpected(lifetime.error());
  settings.pendingLifetime = static_cast<std::int64_t>(*lifetime);
  auto budget =
      abuse::readRate(configuration, "Config.signupbudget", SignupSettings::kDefaultBudget);
  if (!budget) return std::unexpected(budget.error());
  settings.budget = *budget;
  std::string location = configuration.get("Config.ownlocation");
  if (!location.empty()) settings.ownLocation = std::move(location);
  auto url = parsePublicUrl(configuration.get("Config.publicurl"));
  if (!url) {
    return refuse("Config.publicurl",
                  "not an http(s) URL (want e.g. https://accounts.example.org)");
  }
  settings.publicUrl = std::move(*url);
  return settings;
}

std::string_view modeName(SignupMode mode) {
  switch (mode) {
    case SignupMode::Open:
      return "open";
    case SignupMode::Approval:
      return "approval";
    case SignupMode::Invite:
      return "invite";
    case SignupMode::Closed:
      return "closed";
  }
  return "";
}

std::string contactHref(std::string_view contact) {
  // Anything that is not a URL is taken for a mail address, so callers leave out an empty contact,
  // which would give a bare "mailto:".
  if (isHttpUrl(contact)) return std::string(contact);
  return "mailto:" + std::string(contact);
}

SignupPolicy SignupPolicy::open(SignupSettings settings, const credentials::Store& database) {
  ownstore::Database place = database.pool() ? ownstore::Database::postgres(database.pool())
                                             : ownstore::Database::sqlite(settings.ownLocation);
  // Copied before settings is moved: the braces below are evaluated left to right, so the move
  // comes first.
  std::int64_t lifetime = settings.pendingLifetime;
  return {std::move(settings), ownstore::OwnStore(std::move(place), lifetime)};
}

}  // namespace accounts
