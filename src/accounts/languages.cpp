/*
 * Turns the language settings into a checked list and fallback, switches a reader's language by
 * cookie, and gathers the texts a translation has to cover. Settings errors come back as text
 * naming the setting, and nothing is returned half-read. A switch looks its tag up in the pages'
 * current languages, sets or clears the cookie, then redirects to a target that localLocation has
 * reduced to a path on this site. The gathering of texts is independent of both and reads the
 * templates, the form texts and the script files afresh on each call. The functions share no
 * mutable state.
 */
#include "accounts/languages.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <vector>

#include "accounts/form_texts.h"
#include "accounts/pages.h"
#include "accounts/request_body.h"
#include "config/values.h"
#include "html/template_set.h"
#include "http/location.h"
#include "i18n/accept_language.h"
#include "session/store.h"
#include "text/ascii.h"
#include "text/whole_file.h"

namespace accounts {
namespace {

// In bytes, measured after the fragment is cut off; a target of exactly 2048 still passes.
constexpr std::size_t kLongestBack = 2048;

// A blank list is valid and gives no tags. Otherwise the first bad or repeated tag ends the parse
// with an error, and the order of the list is kept because its first entry can become the
// fallback.
std::expected<std::vector<std::string>, std::string> parseTags(std::string_view list) {
  std::vector<std::string> tags;
  if (ascii::trimBlanks(list).empty()) return tags;
  while (true) {
    size_t comma = list.find(',');
    std::string_view tag = ascii::trimBlanks(list.substr(0, comma));
    if (!i18n::isLanguageTag(tag)) {
      return std::unexpected("\"" + std::string(tag) +
                             "\" is no language tag (want tags such as de or pt-BR, "
                             "separated by commas)");
    }
    // Compared without regard to case, so "de, DE" fails with "DE is listed twice".
    for (const std::string& earlier : tags) {
      if (ascii::equalsIgnoreCase(earlier, tag)) {
        return std::unexpected(std::string(tag) + " is listed twice");
      }
    }
    tags.emplace_back(tag);
    if (comma == std::string_view::npos) return tags;
    list = list.substr(comma + 1);
  }
}

}  // namespace

std::expected<i18n::LanguageSettings, std::string> readLanguageSettings(
    const config::Config& configuration) {
  i18n::LanguageSettings settings;
  auto tags = parseTags(configuration.get("Config.languages"));
  if (!tags) {
    return std::unexpected(config::valueError(configuration, "Config.languages", tags.error()));
  }
  settings.offered = std::move(*tags);
  const std::string fallbackText = configuration.get("Config.defaultlanguage");
  std::string_view fallback = ascii::trimBlanks(fallbackText);
  // An empty list accepts every tag. A false result therefore proves that offered has a first
  // element, which the front() below relies on.
  auto listed = [&](std::string_view tag) {
    return settings.offered.empty() ||
           std::ranges::any_of(settings.offered, [&](const std::string& offered) {
             return ascii::equalsIgnoreCase(offered, tag);
           });
  };
  if (fallback.empty()) {
    // English, unless the list leaves it out: then the first language listed.
    if (!listed(settings.fallback)) settings.fallback = settings.offered.front();
    return settings;
  }
  if (!i18n::isLanguageTag(fallback)) {
    return std::unexpected(config::valueError(configuration, "Config.defaultlanguage",
                                              "no language tag (want one such as en or de)"));
  }
  if (!listed(fallback)) {
    return std::unexpected(
        config::valueError(configuration, "Config.defaultlanguage", "not one of Config.languages"));
  }
  // Keeps the spelling of Config.defaultlanguage, which may differ in case from the entry in
  // offered.
  settings.fallback = std::string(fallback);
  return settings;
}

// Reduces a target supplied by the request to a path and query on this site; whatever fails a
// check, the empty text included, becomes "/". For example, "/account?x=1#top" is split into
// "/account" and "x=1".
std::string localLocation(std::string_view back) {
  back = back.substr(0, back.find('#'));
  // Browsers read "//host" as another site's address and treat a backslash like a slash, so a
  // leading slash alone does not prove the target local.
  bool local = back.size() <= kLongestBack && back.starts_with('/') && !back.starts_with("//") &&
               !back.starts_with("/\\");
  // Covers the query too: a control character or backslash anywhere rejects the whole target.
  for (char c : back) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\') local = false;
  }
  if (!local) return "/";
  size_t question = back.find('?');
  std::string_view query = question == std::string_view::npos ? "" : back.substr(question + 1);
  return http::redirectLocation(back.substr(0, question), query);
}

void handleLanguageSwitch(http::Context& ctx, const Pages& pages, bool secureCookies) {
  std::optional<RequestBody> query = RequestBody::decodeForm(ctx.request.query);
  std::string tag = query ? query->text("set").value_or("") : "";
  std::string back = query ? query->text("back").value_or("/") : "/";
  // Holding the shared pointer keeps the set alive while chosen, which was obtained from it, is
  // used below.
  std::shared_ptr<const i18n::Languages> languages = pages.currentLanguages();
  const i18n::Language* chosen = languages->find(tag);

  session::CookieOptions options;
  options.path = "/";
  // An unknown or absent tag is no error: the cookie is sent with an empty value and a negative
  // age, and the redirect still happens.
  options.maxAge = chosen != nullptr ? kLanguageCookieLifetime : -1;
  options.httpOnly = true;
  options.secure = secureCookies;
  // Lax: a reader who follows a link here from elsewhere still gets the chosen language.
  options.sameSite = session::SameSite::Lax;
  ctx.response.addHeader(
      "Set-Cookie", session::setCookieHeader(kLanguageCookie, chosen != nullptr ? chosen->tag : "",
                                             options, std::time(nullptr)));
  // 303 makes the browser fetch the target with GET. Status and headers have to be complete before
  // commit.
  ctx.response.setStatus(303);
  ctx.response.setHeader("Location", localLocation(back));
  ctx.response.commit();
}

std::vector<i18n::MessageUse> textsInUse(const html::TemplateSet& templates,
                                         const std::string& staticDir) {
  std::vector<i18n::MessageUse> uses = templates.translatedTexts();
  // A refused form comes back as its own page, with the server's texts in it.
  const bool formPages = std::ranges::any_of(
      kFormTemplates, [&](std::string_view name) { return templates.contains(name); });
  for (const FormTextEntry& text : formPages ? allFormTexts() : std::span<const FormTextEntry>()) {
    uses.push_back({std::string(kFormContext), std::string(text.english), "a refused form"});
  }
  std::vector<std::filesystem::path> scripts;
  std::error_code ec;
  // The error code overload keeps a missing or unreadable directory from throwing: the loop ends
  // with the scripts found so far. Subdirectories are not entered.
  for (std::filesystem::directory_iterator it(staticDir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() == ".js") scripts.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the result the same from run to run.
  std::ranges::sort(scripts);
  for (const std::filesystem::path& script : scripts) {
    // A script that cannot be read has no texts to translate.
    std::string source = text::readWholeFile(script.string()).value_or("");
    std::string name = script.filename().string();
    auto found =
        i18n::scriptTexts((std::filesystem::path(staticDir) / name).string(), name, source);
    uses.insert(uses.end(), std::make_move_iterator(found.begin()),
                std::make_move_iterator(found.end()));
  }
  return uses;
}

}  // namespace accounts
