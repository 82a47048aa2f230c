#include "accounts/signup_settings.h"

#include <algorithm>
#include <charconv>

#include "text/ascii.h"

namespace accounts {
namespace {

std::string quoted(std::string_view key, std::string_view text) {
  return std::string(key) + ": \"" + std::string(text) + "\"";
}

std::expected<SignupMode, std::string> parseMode(std::string_view text) {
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
  return std::unexpected(quoted("Config.signupmode", text) +
                         " is not a sign-up mode (want open, approval, invite or closed)");
}

// Text a page may show and link to: no blanks, controls, quotes or angle brackets.
bool plainText(std::string_view s) {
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
  auto at = s.find('@');
  return plainText(s) && at != 0 && at != std::string_view::npos && at + 1 < s.size() &&
         s.find('@', at + 1) == std::string_view::npos && s.find(':') == std::string_view::npos;
}

std::expected<std::string, std::string> parseContact(std::string_view text) {
  std::string_view s = ascii::trimBlanks(text);
  if (s.empty() || isHttpUrl(s) || isMailAddress(s)) return std::string(s);
  return std::unexpected(quoted("Config.admincontact", text) +
                         " is not a mail address or an http(s) URL");
}

std::expected<std::string, std::string> parsePublicUrl(std::string_view text) {
  std::string_view s = ascii::trimBlanks(text);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.empty() || isHttpUrl(s)) return std::string(s);
  return std::unexpected(quoted("Config.publicurl", text) +
                         " is not an http(s) URL (want e.g. https://accounts.example.org)");
}

std::expected<bool, std::string> parseSwitch(std::string_view text) {
  std::string_view s = ascii::trimBlanks(text);
  if (s.empty() || s == "false") return false;
  if (s == "true") return true;
  return std::unexpected(quoted("Config.askreason", text) + " is not true or false");
}

std::expected<std::int64_t, std::string> parseLifetime(std::string_view text) {
  std::string_view s = ascii::trimBlanks(text);
  if (s.empty()) return SignupSettings::kDefaultPendingLifetime;
  std::uint32_t seconds = 0;
  bool digits = std::ranges::all_of(s, [](char c) { return ascii::isDigit(c); });
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), seconds);
  if (!digits || ec != std::errc() || end != s.data() + s.size() || seconds < 1) {
    return std::unexpected(quoted("Config.pendinglifetime", text) +
                           " is not a lifetime (want whole seconds, at least 1)");
  }
  return seconds;
}

}  // namespace

std::expected<SignupSettings, std::string> readSignupSettings(
    const std::function<std::string(std::string_view)>& get) {
  SignupSettings settings;
  auto mode = parseMode(get("Config.signupmode"));
  if (!mode) return std::unexpected(mode.error());
  settings.mode = *mode;
  auto contact = parseContact(get("Config.admincontact"));
  if (!contact) return std::unexpected(contact.error());
  settings.adminContact = std::move(*contact);
  auto ask = parseSwitch(get("Config.askreason"));
  if (!ask) return std::unexpected(ask.error());
  settings.askReason = *ask;
  auto lifetime = parseLifetime(get("Config.pendinglifetime"));
  if (!lifetime) return std::unexpected(lifetime.error());
  settings.pendingLifetime = *lifetime;
  auto budget = abuse::parseRate("Config.signupbudget", get("Config.signupbudget"),
                                 SignupSettings::kDefaultBudget);
  if (!budget) return std::unexpected(budget.error());
  settings.budget = *budget;
  std::string location = get("Config.ownlocation");
  if (!location.empty()) settings.ownLocation = std::move(location);
  auto url = parsePublicUrl(get("Config.publicurl"));
  if (!url) return std::unexpected(url.error());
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
  if (isHttpUrl(contact)) return std::string(contact);
  return "mailto:" + std::string(contact);
}

SignupPolicy SignupPolicy::open(SignupSettings settings, const credentials::Store& database) {
  ownstore::Database place = database.pool() ? ownstore::Database::postgres(database.pool())
                                             : ownstore::Database::sqlite(settings.ownLocation);
  std::int64_t lifetime = settings.pendingLifetime;
  return {std::move(settings), ownstore::OwnStore(std::move(place), lifetime)};
}

}  // namespace accounts
