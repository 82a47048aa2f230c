// The languages the pages offer, each with its catalog, and the choice of one for a request.
//
// The templates and scripts write their texts in English; a catalog translates them. A text a
// catalog lacks stays in English. Built at start-up (and on reload) and only read afterwards;
// safe for concurrent use.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/catalog.h"

namespace i18n {

// The language the templates and scripts are written in: it needs no catalog.
inline constexpr std::string_view kSourceLanguage = "en";

// The context and text whose translation is a language's own name, as the language switch
// shows it ("Deutsch").
inline constexpr std::string_view kNameContext = "language name";
inline constexpr std::string_view kNameText = "English";

// What the configuration asks for (accounts::readLanguageSettings reads it).
struct LanguageSettings {
  // Config.languages: the tags in the order the language switch lists them. Empty: every
  // catalog in the directory, and English, in the order of their tags.
  std::vector<std::string> offered;
  // Config.defaultlanguage: for a browser that asks for none of them; must be offered.
  std::string fallback = std::string(kSourceLanguage);
};

struct Language {
  std::string tag;  // as the settings or the file name write it: "de", "pt-BR"
  Catalog catalog;

  // The language's own name, from its catalog ("Deutsch"); "English" where it has none.
  std::string_view name() const;
};

class Languages {
 public:
  // English alone, with no catalog: the texts as the templates write them.
  Languages();

  // The catalog of every offered language from "<dir>/<tag>.po". English without a file of
  // its own has an empty catalog; any other language must have one. Fails with the reader's
  // error, or when a file is missing, its name is no language tag, or the fallback is not
  // offered.
  static std::expected<Languages, std::string> load(const std::string& dir,
                                                    const LanguageSettings& settings);

  std::span<const Language> offered() const { return offered_; }
  const Language& fallback() const { return offered_[fallback_]; }

  // The offered language of that tag in any letter case, or nullptr.
  const Language* find(std::string_view tag) const;

  // A request's language: the cookie's tag when it is offered, else the best match of the
  // Accept-Language field, else the fallback.
  const Language& choose(std::optional<std::string_view> cookie,
                         std::optional<std::string_view> acceptLanguage) const;

 private:
  std::vector<Language> offered_;
  std::vector<std::string> tags_;  // offered_'s tags, for the matcher
  std::size_t fallback_ = 0;
};

}  // namespace i18n
