/*
 * Builds the list of offered languages and picks one per request. load takes the tags from the
 * settings or, when they name none, from the .po files in the directory, reads a catalog for each,
 * and resolves the fallback last, once the list is complete. offered_ and tags_ run in parallel:
 * an index into one is valid for the other, which choose relies on when it hands tags_ to the
 * matcher.
 */
#include "i18n/languages.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "i18n/accept_language.h"
#include "text/ascii.h"

namespace i18n {
namespace {

constexpr std::string_view kExtension = ".po";

// The tags of the catalogs in dir, and English, in the order of their tags. A missing
// directory has none.
std::expected<std::vector<std::string>, std::string> catalogTags(const std::string& dir) {
  std::vector<std::string> tags;
  std::error_code ec;
  // The error_code overloads do not throw: for a directory that cannot be opened the loop never
  // starts, and English alone is returned.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(kExtension)) continue;
    std::string tag = name.substr(0, name.size() - kExtension.size());
    if (!isLanguageTag(tag)) {
      return std::unexpected((std::filesystem::path(dir) / name).string() +
                             ": the file name is no language tag (write e.g. de.po or pt-BR.po)");
    }
    tags.push_back(std::move(tag));
  }
  auto isSource = [](const std::string& tag) {
    return ascii::equalsIgnoreCase(tag, kSourceLanguage);
  };
  if (std::ranges::none_of(tags, isSource)) tags.emplace_back(kSourceLanguage);
  // Directory order is unspecified, so sorting keeps the list stable; lowering the tags keeps
  // capitals from sorting ahead of small letters.
  std::ranges::sort(tags, {}, [](const std::string& tag) { return ascii::lowered(tag); });
  return tags;
}

}  // namespace

std::string_view Language::name() const {
  const std::string* own = catalog.find(kNameContext, kNameText);
  // The view points into this language's catalog and must not outlive it.
  return own != nullptr ? std::string_view(*own) : kNameText;
}

Languages::Languages() : offered_{Language{std::string(kSourceLanguage), Catalog()}} {
  tags_.emplace_back(kSourceLanguage);
}

std::expected<Languages, std::string> Languages::load(const std::string& dir,
                                                      const LanguageSettings& settings) {
  std::vector<std::string> tags = settings.offered;
  if (tags.empty()) {
    auto found = catalogTags(dir);
    if (!found) return std::unexpected(std::move(found.error()));
    tags = std::move(*found);
  }
  Languages languages;
  // The default constructor has already put English in; it would otherwise be listed ahead of the
  // tags asked for.
  languages.offered_.clear();
  languages.tags_.clear();
  for (const std::string& tag : tags) {
    std::string path = (std::filesystem::path(dir) / tag).string() + std::string(kExtension);
    std::error_code ec;
    Language language{tag, Catalog()};
    // English may lack a file, but one that exists is read, and an error in it fails the load as
    // for any other language.
    if (!ascii::equalsIgnoreCase(tag, kSourceLanguage) || std::filesystem::exists(path, ec)) {
      auto catalog = Catalog::load(path);
      if (!catalog) return std::unexpected(std::move(catalog.error()));
      language.catalog = std::move(*catalog);
    }
    languages.offered_.push_back(std::move(language));
    languages.tags_.push_back(tag);
  }
  const Language* fallback = languages.find(settings.fallback);
  if (fallback == nullptr) {
    std::string list;
    for (const std::string& tag : languages.tags_) list += (list.empty() ? "" : ", ") + tag;
    return std::unexpected("Config.defaultlanguage " + settings.fallback +
                           " is not one of the languages offered: " + list);
  }
  // Kept as an index, since a pointer into offered_ would not survive copying the object.
  languages.fallback_ = static_cast<std::size_t>(fallback - languages.offered_.data());
  return languages;
}

const Language* Languages::find(std::string_view tag) const {
  for (const Language& language : offered_) {
    if (ascii::equalsIgnoreCase(language.tag, tag)) return &language;
  }
  return nullptr;
}

const Language& Languages::choose(std::optional<std::string_view> cookie,
                                  std::optional<std::string_view> acceptLanguage) const {
  if (cookie) {
    // A cookie with a tag no longer offered is ignored, and the browser's preferences decide.
    if (const Language* chosen = find(*cookie)) return *chosen;
  }
  if (acceptLanguage) {
    if (auto k = matchAcceptLanguage(*acceptLanguage, tags_, fallback_)) return offered_[*k];
  }
  return fallback();
}

}  // namespace i18n
