// Page replies and the page handlers: fixed pages, and the account page that shows the log-in
// form or the dashboard.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "accounts/login_mark.h"
#include "accounts/password_rules.h"
#include "config/config.h"
#include "http/router.h"
#include "i18n/languages.h"

namespace html {
class TemplateSet;
}

namespace accounts {

// Where users' mail lives, for the pages to show: the address domain and the client settings.
// Every field may be empty (then no page shows it). A port is kept as text, given or the
// usual one for its host (IMAP 993, SMTP 465); security is the text for that port.
struct MailSettings {
  std::string domain;  // Config.maildomain
  std::string imapHost, imapPort, imapSecurity;
  std::string smtpHost, smtpPort, smtpSecurity;

  // The values every page gets: "maildomain", "imaphost", "imapport", "imapsecurity",
  // "smtphost", "smtpport", "smtpsecurity", each only when set.
  std::map<std::string, std::string> pageValues() const;
};

// Reads Config.maildomain, imaphost, imapport, smtphost and smtpport; all may be empty. The
// error names the first bad setting, its value and where it was set (config::valueError): a
// domain or host that is no DNS name, a port that is no whole number from 1 to 65535.
std::expected<MailSettings, std::string> readMailSettings(const config::Config& configuration);

// The language a request's pages are in, with the set it belongs to, which it keeps alive.
struct PageLanguage {
  std::shared_ptr<const i18n::Languages> set;
  const i18n::Language* language = nullptr;
};

// The templates page replies render from, loaded at start-up, and the languages they are
// rendered in. Only read, so it may be shared; the template set must outlive it.
class Pages {
 public:
  // templates must outlive the pages. The pages are in English alone. Every page gets the mail
  // settings' values, the password rules' values and, when adminContact (Config.admincontact)
  // is set, "admincontact" and "admincontacthref".
  explicit Pages(const html::TemplateSet& templates, const MailSettings& mail = {},
                 const PasswordRules& passwords = {}, std::string_view adminContact = {})
      : Pages(std::shared_ptr<const html::TemplateSet>(&templates, [](const html::TemplateSet*) {}),
              mail, std::make_shared<const i18n::Languages>(), passwords, adminContact) {}
  explicit Pages(
      std::shared_ptr<const html::TemplateSet> templates, const MailSettings& mail = {},
      std::shared_ptr<const i18n::Languages> languages = std::make_shared<const i18n::Languages>(),
      const PasswordRules& passwords = {}, std::string_view adminContact = {})
      : templates_(std::move(templates)),
        languages_(std::move(languages)),
        commonValues_(siteValues(mail, passwords, adminContact)) {}

  // From now on pages render from templates in languages; a rendering under way finishes
  // with the set it began with. Safe while other threads render.
  void replaceTemplates(std::shared_ptr<const html::TemplateSet> templates,
                        std::shared_ptr<const i18n::Languages> languages) {
    std::lock_guard lock(templatesMutex_);
    templates_ = std::move(templates);
    languages_ = std::move(languages);
  }

  // The languages pages are rendered in now.
  std::shared_ptr<const i18n::Languages> currentLanguages() const {
    std::lock_guard lock(templatesMutex_);
    return languages_;
  }

  // The request's language: the "lang" cookie's, then the best for Accept-Language (see
  // i18n::Languages).
  PageLanguage languageOf(const http::Context& ctx) const;

  // Status and the named template rendered with the values and every page's own values, in
  // the request's language (the "lang" cookie, then Accept-Language; see i18n::Languages),
  // which Content-Language names; Vary names the two fields it came from.
  // A rendering failure is recorded in ctx.errors, stops the chain, and keeps what was
  // produced before it.
  void reply(http::Context& ctx, int status, std::string_view templateName,
             const std::map<std::string, std::string>& values = {}) const;

 private:
  static std::map<std::string, std::string> siteValues(const MailSettings& mail,
                                                       const PasswordRules& passwords,
                                                       std::string_view adminContact);

  mutable std::mutex templatesMutex_;
  std::shared_ptr<const html::TemplateSet> templates_;
  std::shared_ptr<const i18n::Languages> languages_;
  std::map<std::string, std::string> commonValues_;
};

// A handler that renders one fixed template with status 200 and no values. pages must outlive
// the handler.
http::Handler renderPage(const Pages& pages, std::string templateName);

// The "username" of the request's query when it is a name the service could have made (1 to
// 255 of a-z, 0-9 and "."), for the pages a form post leads to; nullopt otherwise.
std::optional<std::string> nameInQuery(const http::Request& request);

// GET /account: "dashboard.html" for a browser logged in (the log-in cookie, whose user it
// names, with "notice" after "?changed=password"), or whose first cookie "loggedin" decodes to
// exactly "true"; else "login.html", with the name of "?username=" filled in.
void handleAccountPage(http::Context& ctx, const Pages& pages, const LoginMark& mark);
// GET /account/changepass and /account/deleteacct: the form, with the logged-in user's name.
http::Handler accountFormPage(const Pages& pages, const LoginMark& mark, std::string templateName);
// GET /account/logout: logs the browser out and says so; "?deleted=true" says that the account
// is gone too.
void handleLogoutPage(http::Context& ctx, const Pages& pages, const LoginMark& mark);
// GET /success: the new account, named by "?username=".
void handleSuccessPage(http::Context& ctx, const Pages& pages);

}  // namespace accounts
