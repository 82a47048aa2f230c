// One language's message catalog: the translation of each text the pages and their scripts
// show, read from that language's PO file.
//
// Built at start-up (and on reload) and only read afterwards; safe for concurrent use.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace i18n {

// The context of the texts a script shows: the script's file name ("signup.js"). The
// templates' own texts have no context.
using Texts = std::map<std::string, std::string>;  // English text -> translation

class Catalog {
 public:
  // No translations: every text stays as written, in English.
  Catalog() = default;

  // From a PO file's text; file names it in errors (see parsePo). The header, entries with an
  // empty msgstr and fuzzy ones translate nothing.
  static std::expected<Catalog, std::string> parse(std::string_view file, std::string_view text);
  // Reads and parses the file at path.
  static std::expected<Catalog, std::string> load(const std::string& path);

  // The translation of id in context, or nullptr when the catalog has none.
  const std::string* find(std::string_view context, std::string_view id) const;

  // Every translated text of a context, for a page to hand to its script. Empty when none.
  const Texts& context(std::string_view context) const;

  // The number of translated texts.
  std::size_t size() const { return size_; }

 private:
  // Context -> its texts; the templates' texts under the empty context.
  std::map<std::string, Texts, std::less<>> contexts_;
  std::size_t size_ = 0;
};

}  // namespace i18n
