#include "accounts/pages.h"

#include <algorithm>
#include <charconv>

#include "html/template_set.h"
#include "http/reply.h"
#include "text/ascii.h"

namespace accounts {
namespace {

// A DNS name in ASCII (an international one in its xn-- form): labels of letters, digits and
// hyphens. Pages show it inside addresses and settings, so nothing else may pass.
bool isDnsName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (ascii::isAlnum(c) || c == '-') {
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  return label != 0;
}

std::expected<std::string, std::string> readName(std::string_view key, std::string_view text) {
  std::string_view s = ascii::trimBlanks(text);
  if (s.empty() || isDnsName(s)) return std::string(s);
  return std::unexpected(std::string(key) + ": \"" + std::string(text) +
                         "\" is not a domain name (want letters, digits, hyphens and dots)");
}

// The port as text; fallback when the setting is empty.
std::expected<std::string, std::string> readPort(std::string_view key, std::string_view text,
                                                 std::string_view fallback) {
  std::string_view s = ascii::trimBlanks(text);
  if (s.empty()) return std::string(fallback);
  unsigned port = 0;
  bool digits = std::all_of(s.begin(), s.end(), [](char c) { return ascii::isDigit(c); });
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
  if (!digits || ec != std::errc() || end != s.data() + s.size() || port < 1 || port > 65535) {
    return std::unexpected(std::string(key) + ": \"" + std::string(text) +
                           "\" is not a port (want a whole number from 1 to 65535)");
  }
  return std::to_string(port);
}

}  // namespace

std::map<std::string, std::string> MailSettings::pageValues() const {
  std::map<std::string, std::string> values;
  const std::pair<const char*, const std::string*> fields[] = {
      {"maildomain", &domain},         {"imaphost", &imapHost}, {"imapport", &imapPort},
      {"imapsecurity", &imapSecurity}, {"smtphost", &smtpHost}, {"smtpport", &smtpPort},
      {"smtpsecurity", &smtpSecurity},
  };
  for (const auto& [key, value] : fields) {
    if (!value->empty()) values.emplace(key, *value);
  }
  return values;
}

std::expected<MailSettings, std::string> readMailSettings(
    const std::function<std::string(std::string_view)>& get) {
  MailSettings mail;
  auto domain = readName("Config.maildomain", get("Config.maildomain"));
  if (!domain) return std::unexpected(domain.error());
  mail.domain = std::move(*domain);
  // Without a host a port says nothing to a user, so it is checked but not shown.
  struct Server {
    const char* hostKey;
    const char* portKey;
    const char* usualPort;
    // Ports where clients connect in plain and then ask for TLS; any other port is TLS from
    // the start.
    std::string_view startTlsPorts[2];
    std::string* host;
    std::string* port;
    std::string* security;
  } servers[] = {
      {"Config.imaphost",
       "Config.imapport",
       "993",
       {"143", ""},
       &mail.imapHost,
       &mail.imapPort,
       &mail.imapSecurity},
      {"Config.smtphost",
       "Config.smtpport",
       "465",
       {"587", "25"},
       &mail.smtpHost,
       &mail.smtpPort,
       &mail.smtpSecurity},
  };
  for (const Server& server : servers) {
    auto host = readName(server.hostKey, get(server.hostKey));
    if (!host) return std::unexpected(host.error());
    auto port = readPort(server.portKey, get(server.portKey), server.usualPort);
    if (!port) return std::unexpected(port.error());
    if (host->empty()) continue;
    *server.host = std::move(*host);
    *server.port = std::move(*port);
    bool startTls =
        std::ranges::find(server.startTlsPorts, *server.port) != std::end(server.startTlsPorts);
    *server.security = startTls ? "STARTTLS" : "SSL/TLS";
  }
  return mail;
}

void Pages::reply(http::Context& ctx, int status, std::string_view templateName,
                  const std::map<std::string, std::string>& values) const {
  http::beginReply(ctx, status, http::kHtmlType);
  std::string out;
  std::expected<void, std::string> rendered;
  std::shared_ptr<const html::TemplateSet> templates = currentTemplates();
  if (mailValues_.empty()) {
    rendered = templates->render(templateName, values, out);
  } else {
    std::map<std::string, std::string> all = values;
    all.insert(mailValues_.begin(), mailValues_.end());
    rendered = templates->render(templateName, all, out);
  }
  if (!out.empty()) ctx.response.write(out);
  if (!rendered) {
    ctx.errors.push_back(rendered.error());
    ctx.aborted = true;
  }
}

http::Handler renderPage(const Pages& pages, std::string templateName) {
  return [&pages, templateName = std::move(templateName)](http::Context& ctx) {
    pages.reply(ctx, 200, templateName);
  };
}

void handleAccountPage(http::Context& ctx, const Pages& pages) {
  // The browser's own script sets this cookie after a log-in; it only picks the page.
  std::optional<std::string> cookie = ctx.request.cookie("loggedin");
  std::optional<std::string> decoded = cookie ? http::decodeQueryComponent(*cookie) : std::nullopt;
  bool loggedIn = decoded && *decoded == "true";
  pages.reply(ctx, 200, loggedIn ? "dashboard.html" : "login.html");
}

}  // namespace accounts
