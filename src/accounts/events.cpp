/*
 * Turns an account event into a metric count and one console line. The event picks the fixed text
 * and the counter, the user name is escaped before it is used, and the same client, name and
 * detail go out both as text and as separate fields.
 */
#include "accounts/events.h"

#include "log.h"
#include "metrics/metrics.h"
#include "text/ascii.h"

namespace accounts {
namespace {

constexpr std::size_t kMostNameBytes = 64;

std::string_view messageOf(Event event) {
  switch (event) {
    case Event::SignupCreated:
      return "[INFO] Sign-up created at";
    case Event::SignupHeld:
      return "[INFO] Sign-up held for approval at";
    case Event::SignupRefused:
      return "[WARNING] Sign-up refused at";
    case Event::LoginFailed:
      return "[WARNING] Log-in failed at";
    case Event::PasswordChanged:
      return "[INFO] Password changed at";
    case Event::AccountDeleted:
      return "[INFO] Account deleted at";
    case Event::LimitHit:
      return "[WARNING] Limit hit at";
  }
  // The switch covers each declared event; this answers only for a value outside the enum.
  return "[INFO] Account event at";
}

// Space, parentheses and "%" are left out, so a name can neither imitate the detail nor pass for
// an escape: "a (b" is shown as "a%20%28b".
bool plain(char c) {
  return ascii::isAlnum(c) || c == '.' || c == '_' || c == '-' || c == '@' || c == '+';
}

std::string shown(std::string_view name) {
  std::string out;
  // The limit counts bytes of the name, not of the output: 64 escaped bytes become 192 characters.
  for (std::size_t i = 0; i < name.size() && i < kMostNameBytes; ++i) {
    if (plain(name[i])) {
      out += name[i];
    } else {
      out += '%';
      ascii::appendHexByte(out, static_cast<unsigned char>(name[i]));
    }
  }
  if (name.size() > kMostNameBytes) out += "...";
  // Keeps the place after "user" filled when the name is empty or missing.
  if (out.empty()) out = "-";
  return out;
}

}  // namespace

std::string clientText(const Guard& guard, const http::Request& request) {
  std::optional<abuse::Address> client = requestClient(guard.settings(), request);
  return client ? client->toString() : "unknown";
}

void logEvent(Event event, std::string_view client, std::string_view username,
              std::string_view detail) {
  metrics::Service& m = metrics::service();
  switch (event) {
    case Event::SignupCreated:
      m.signups.with("created").add();
      break;
    case Event::SignupHeld:
      m.signups.with("held").add();
      break;
    case Event::SignupRefused:
      // The detail becomes the counter's label here and for failed log-ins, so it has to come from
      // a small set of fixed texts.
      m.signups.with(detail).add();
      break;
    case Event::LoginFailed:
      m.logins.with(detail).add();
      break;
    case Event::PasswordChanged:
      m.accountChanges.with("password changed").add();
      break;
    case Event::AccountDeleted:
      m.accountChanges.with("account deleted").add();
      break;
    case Event::LimitHit:
      break;  // counted at every hit, not only at the ones logged
  }
  std::string user = shown(username);
  std::string text = "from " + std::string(client) + " user " + user;
  if (!detail.empty()) {
    text += " (";
    text += detail;
    text += ')';
  }
  console::fieldsLine(messageOf(event), text,
                      {{"client", client}, {"user", user}, {"reason", detail}});
}

}  // namespace accounts
