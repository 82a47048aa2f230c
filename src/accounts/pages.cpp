/*
 * Renders the site's HTML pages and reads the mail settings they show. The values common to all
 * pages are put together once, when Pages is built; each handler adds what it learns from the
 * query or the log-in cookie and passes both to Pages::reply. That method picks the language, sets
 * the headers and then writes the rendered template. Templates and languages can be replaced while
 * requests run, so a rendering works on its own shared pointers, taken together under the mutex.
 */
#include "accounts/pages.h"

#include <algorithm>

#include "accounts/languages.h"
#include "accounts/request_body.h"
#include "accounts/signup_settings.h"
#include "config/values.h"
#include "html/template_set.h"
#include "http/reply.h"
#include "text/ascii.h"

namespace accounts {
namespace {

// A DNS name in ASCII (an international one in its xn-- form): labels of letters, digits and
// hyphens. Pages show it inside addresses and settings, so nothing else may pass.
bool isDnsName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  // Counts the characters of the label being read. A zero at a dot or at the end means an empty
  // label, so "a..b", ".a" and "a." are all refused.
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

// A domain or host name; the empty text when it is not set.
std::expected<std::string, std::string> readName(const config::Config& configuration,
                                                 std::string_view key) {
  // Kept in a named variable because s is a view into it.
  const std::string text = configuration.get(key);
  std::string_view s = ascii::trimBlanks(text);
  if (s.empty() || isDnsName(s)) return std::string(s);
  return std::unexpected(config::valueError(
      configuration, key, "not a domain name (want letters, digits, hyphens and dots)"));
}

// Adds fields to the reply's Vary, keeping what is there (the cross-origin layer's Origin).
void addVary(http::Response& response, std::string_view fields) {
  // With "Origin" already there the result is "Origin, Accept-Language, Cookie". The old value is
  // copied into a new string before setHeader replaces what the view refers to.
  std::optional<std::string_view> vary = response.header("Vary");
  response.setHeader("Vary",
                     vary ? std::string(*vary) + ", " + std::string(fields) : std::string(fields));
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

// Stops at the first bad setting. The host, port and security pointers in the table lead into
// mail, so the loop fills the result in place.
std::expected<MailSettings, std::string> readMailSettings(const config::Config& configuration) {
  MailSettings mail;
  auto domain = readName(configuration, "Config.maildomain");
  if (!domain) return std::unexpected(domain.error());
  mail.domain = std::move(*domain);
  // Without a host a port says nothing to a user, so it is checked but not shown.
  struct Server {
    const char* hostKey;
    const char* portKey;
    std::uint64_t usualPort;
    // Ports where clients connect in plain and then ask for TLS; any other port is TLS from
    // the start.
    std::string_view startTlsPorts[2];
    std::string* host;
    std::string* port;
    std::string* security;
  } servers[] = {
      {"Config.imaphost",
       "Config.imapport",
       993,
       {"143", ""},
       &mail.imapHost,
       &mail.imapPort,
       &mail.imapSecurity},
      {"Config.smtphost",
       "Config.smtpport",
       465,
       {"587", "25"},
       &mail.smtpHost,
       &mail.smtpPort,
       &mail.smtpSecurity},
  };
  for (const Server& server : servers) {
    auto host = readName(configuration, server.hostKey);
    if (!host) return std::unexpected(host.error());
    auto port = config::readWholeNumber(configuration, server.portKey, server.usualPort, 1, 65535);
    if (!port) return std::unexpected(port.error());
    // Leaving before the three texts are written keeps port and security empty along with the
    // host, and pageValues then drops all of them.
    if (host->empty()) continue;
    *server.host = std::move(*host);
    *server.port = std::to_string(*port);
    // The comparison is on the port's decimal text: SMTP port 587 is in its list and gives
    // STARTTLS, while 465 is not and gives SSL/TLS.
    bool startTls =
        std::ranges::find(server.startTlsPorts, *server.port) != std::end(server.startTlsPorts);
    *server.security = startTls ? "STARTTLS" : "SSL/TLS";
  }
  return mail;
}

// Static because the constructor calls it while the members are still being initialised. The
// result is fixed for the life of the Pages object; replaceTemplates does not change it.
std::map<std::string, std::string> Pages::siteValues(const MailSettings& mail,
                                                     const PasswordRules& passwords,
                                                     std::string_view adminContact) {
  std::map<std::string, std::string> values = mail.pageValues();
  values.merge(passwords.pageValues());
  if (!adminContact.empty()) {
    values["admincontact"] = std::string(adminContact);
    values["admincontacthref"] = contactHref(adminContact);
  }
  return values;
}

PageLanguage Pages::languageOf(const http::Context& ctx) const {
  std::shared_ptr<const i18n::Languages> languages = currentLanguages();
  const i18n::Language& language =
      languages->choose(ctx.request.cookie(kLanguageCookie), ctx.request.header("Accept-Language"));
  // language points into the set, not into the local pointer, so moving the shared pointer into
  // the result leaves it valid for as long as the result holds the set.
  return {std::move(languages), &language};
}

// The headers are set before any of the body is written, so handlers that add their own, such as a
// cookie, must do so before they call this.
void Pages::reply(http::Context& ctx, int status, std::string_view templateName,
                  const std::map<std::string, std::string>& values) const {
  http::beginReply(ctx, status, http::kHtmlType);
  std::shared_ptr<const html::TemplateSet> templates;
  std::shared_ptr<const i18n::Languages> languages;
  {
    // Both pointers are taken under one lock, so that the templates and languages come from the
    // same replaceTemplates call; two separate locks could mix an old set with a new one.
    // Rendering runs after the lock is released and does not hold up other threads.
    std::lock_guard lock(templatesMutex_);
    templates = templates_;
    languages = languages_;
  }
  const i18n::Language& language =
      languages->choose(ctx.request.cookie(kLanguageCookie), ctx.request.header("Accept-Language"));
  ctx.response.setHeader("Content-Language", language.tag);
  addVary(ctx.response, "Accept-Language, Cookie");
  // The language switch brings the reader back here; every page's path answers a GET.
  html::Reader reader{languages.get(), &language, ctx.request.path};

  std::string out;
  std::expected<void, std::string> rendered;
  // The fixed pages have no values of their own: no copy for them.
  if (values.empty()) {
    rendered = templates->render(templateName, commonValues_, out, reader);
  } else {
    // insert leaves keys that are already present alone, so a page's own value wins over a common
    // one of the same name.
    std::map<std::string, std::string> all = values;
    all.insert(commonValues_.begin(), commonValues_.end());
    rendered = templates->render(templateName, all, out, reader);
  }
  if (!out.empty()) ctx.response.write(out);
  if (!rendered) {
    ctx.errors.push_back(rendered.error());
    ctx.aborted = true;
  }
}

// The handler owns its template name but holds pages by reference.
http::Handler renderPage(const Pages& pages, std::string templateName) {
  return [&pages, templateName = std::move(templateName)](http::Context& ctx) {
    pages.reply(ctx, 200, templateName);
  };
}

// Refuses a name instead of repairing it: "Anna" gives nullopt, not "anna". A query that does not
// decode is treated like one without a name.
std::optional<std::string> nameInQuery(const http::Request& request) {
  std::optional<RequestBody> query = RequestBody::decodeForm(request.query);
  std::optional<std::string> name = query ? query->text("username") : std::nullopt;
  if (!name || name->empty() || name->size() > 255) return std::nullopt;
  for (char c : *name) {
    if (!ascii::isLower(c) && !ascii::isDigit(c) && c != '.') return std::nullopt;
  }
  return name;
}

void handleAccountPage(http::Context& ctx, const Pages& pages, const LoginMark& mark) {
  std::map<std::string, std::string> values;
  // The verified log-in cookie comes first because it alone supplies a user name for the
  // dashboard.
  if (std::optional<std::string> name = mark.username(ctx.request)) {
    values["username"] = std::move(*name);
    std::optional<RequestBody> query = RequestBody::decodeForm(ctx.request.query);
    // The query only decides whether the notice appears; its text is fixed here. A missing
    // "changed" compares unequal.
    if (query && query->text("changed") == "password") {
      values["notice"] = "Your password has been changed.";
    }
    return pages.reply(ctx, 200, "dashboard.html", values);
  }
  // The pages' own scripts set this cookie after a log-in; it only picks the page.
  std::optional<std::string> cookie = ctx.request.cookie("loggedin");
  // Decoding comes before the comparison, so "%74rue" counts as "true" as well; a value that
  // cannot be decoded leads to the log-in form.
  std::optional<std::string> decoded = cookie ? http::decodeQueryComponent(*cookie) : std::nullopt;
  if (decoded && *decoded == "true") return pages.reply(ctx, 200, "dashboard.html");
  // A new account's page links here with its name.
  if (std::optional<std::string> name = nameInQuery(ctx.request)) values["username"] = *name;
  pages.reply(ctx, 200, "login.html", values);
}

// The handler keeps references to both pages and mark, so both must outlive it. A browser that is
// not logged in still gets the form, without a name.
http::Handler accountFormPage(const Pages& pages, const LoginMark& mark, std::string templateName) {
  return [&pages, &mark, templateName = std::move(templateName)](http::Context& ctx) {
    std::map<std::string, std::string> values;
    if (std::optional<std::string> name = mark.username(ctx.request)) values["username"] = *name;
    pages.reply(ctx, 200, templateName, values);
  };
}

void handleLogoutPage(http::Context& ctx, const Pages& pages, const LoginMark& mark) {
  // Must come before pages.reply: it adds a Set-Cookie header, and the reply writes the body.
  mark.clear(ctx);
  std::optional<RequestBody> query = RequestBody::decodeForm(ctx.request.query);
  std::map<std::string, std::string> values;
  if (query && query->text("deleted") == "true") values["deleted"] = "true";
  pages.reply(ctx, 200, "logout.html", values);
}

// A missing or unacceptable name still gets the page with status 200, only without the name in it.
void handleSuccessPage(http::Context& ctx, const Pages& pages) {
  std::map<std::string, std::string> values;
  if (std::optional<std::string> name = nameInQuery(ctx.request)) values["username"] = *name;
  pages.reply(ctx, 200, "success.html", values);
}

}  // namespace accounts
