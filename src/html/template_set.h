// The page templates: loaded once at start-up from a directory, rendered by name.
//
// Every entry of the directory, in name order, is one template named by its file name, but
// for the directory of the message catalogs, "locales". Rendering is const and safe for
// concurrent use from many threads.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/languages.h"
#include "i18n/message_check.h"

namespace html {

// The subdirectory of the templates' directory that holds the message catalogs.
inline constexpr std::string_view kCatalogDirectory = "locales";

// The page's named text values.
using Values = std::map<std::string, std::string>;

// Whom a page is rendered for: the language of its texts (the functions t, lang and
// messages), the languages the language switch offers (languages, languagename) and the path
// the switch brings the reader back to (pagepath). The default renders the texts as the
// templates write them, in English alone. Whatever it points to must outlive the rendering.
struct Reader {
  const i18n::Languages* languages = nullptr;  // null: English alone
  const i18n::Language* language = nullptr;    // null: the fallback of languages
  std::string_view path = "/";
};

class TemplateSet {
 public:
  // Loads every entry matching "<dir>/*" in name order, the catalogs' directory left out.
  // Fails with a text that names the pattern (no entry), or the file and line (an entry that
  // cannot be read or parsed).
  static std::expected<TemplateSet, std::string> loadDirectory(const std::string& dir);

  // Parses named sources as if they were files of one directory; for tests and tools.
  static std::expected<TemplateSet, std::string> fromSources(
      const std::map<std::string, std::string>& filesByName);

  bool contains(std::string_view name) const;

  // Appends the rendering of the named template to out. On failure, what was produced before
  // the failure stays in out and the error text says what failed.
  std::expected<void, std::string> render(std::string_view name, const Values& values,
                                          std::string& out, const Reader& reader = {}) const;

  // Every text the templates translate with a literal, {{t "Sign up"}}, with the file and
  // line of the call: what each catalog must translate.
  const std::vector<i18n::MessageUse>& translatedTexts() const;

  // Writes ahead, for each language offered, what every action that shows a literal text
  // alone ({{t "Sign up"}}) writes, so that rendering for a reader of those languages copies
  // it instead of looking it up and escaping it. The same pages either way, only faster.
  // Readers of other languages render as before. languages must outlive every rendering
  // with them; not safe while others render.
  void translateFor(const i18n::Languages& languages);

  TemplateSet(TemplateSet&&) noexcept;
  TemplateSet& operator=(TemplateSet&&) noexcept;
  ~TemplateSet();

 private:
  struct Impl;
  explicit TemplateSet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace html
