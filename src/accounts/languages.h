// The pages' languages: which the configuration offers, the cookie that keeps a reader's
// choice, and the language switch that sets it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "http/context.h"
#include "i18n/languages.h"
#include "i18n/message_check.h"

namespace html {
class TemplateSet;
}

namespace accounts {

class Pages;

// The cookie of the reader's chosen language: its tag. It only picks the pages' language, so
// the pages' scripts never need it (HttpOnly).
inline constexpr std::string_view kLanguageCookie = "lang";
inline constexpr std::int64_t kLanguageCookieLifetime = std::int64_t{365} * 86400;

// Reads Config.languages (comma-separated language tags, blanks around each ignored; empty:
// every catalog there is, and English) and Config.defaultlanguage (one tag; empty: en, or
// the first listed when the list leaves English out). The error names the setting, its value
// and where it was set (config::valueError): an entry that is no language tag, a tag listed
// twice, or a default that the list does not hold.
std::expected<i18n::LanguageSettings, std::string> readLanguageSettings(
    const config::Config& configuration);

// back when it is a path on this site ("/signup", "/account?x=1"), with the characters a
// Location cannot hold percent-encoded and without its fragment; "/" for anything else: a URL
// of another site ("//evil.example", "https://..."), a backslash, a control character.
std::string localLocation(std::string_view back);

// GET /language?set=<tag>&back=<path>: keeps the offered language set (any letter case) in
// the language cookie for a year, or, for any other or no tag, removes the cookie, so that
// the browser's own languages count again; then 303 to localLocation(back). Secure with
// secureCookies.
void handleLanguageSwitch(http::Context& ctx, const Pages& pages, bool secureCookies);

// Every text the templates translate, the scripts "<staticDir>/*.js" show through t("..."),
// each script's in the context of its file name, and, when there are form pages
// (kFormTemplates), the server writes into a refused form (in kFormContext): what every
// catalog must translate.
std::vector<i18n::MessageUse> textsInUse(const html::TemplateSet& templates,
                                         const std::string& staticDir);

}  // namespace accounts
